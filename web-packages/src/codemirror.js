// @ts-check
// The editor's parts, and the language of a file by its name. Each language
// is a chunk of its own, fetched the first time a file or a code block needs
// it, so the page starts without parsing a dozen grammars.
export { EditorState, RangeSet, StateEffect, StateEffectType, StateField } from '@codemirror/state';
export {
  Decoration,
  EditorView,
  GutterMarker,
  ViewUpdate,
  WidgetType,
  drawSelection,
  highlightActiveLine,
  highlightActiveLineGutter,
  highlightSpecialChars,
  keymap,
  lineNumberMarkers,
  lineNumbers,
  placeholder,
} from '@codemirror/view';
export { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
export { highlightSelectionMatches, search, searchKeymap } from '@codemirror/search';
export { bracketMatching, indentOnInput, indentUnit, syntaxHighlighting } from '@codemirror/language';
export { classHighlighter } from '@lezer/highlight';

/** @typedef {import('@codemirror/language').LanguageSupport} LanguageSupport */

// Each language by the extensions (and fence names) that mean it.
/** @type {[string[], () => Promise<LanguageSupport>][]} */
const LANGUAGES = [
  [['js', 'mjs', 'cjs', 'javascript'], () => import('@codemirror/lang-javascript').then((m) => m.javascript())],
  [['jsx'], () => import('@codemirror/lang-javascript').then((m) => m.javascript({ jsx: true }))],
  [['ts', 'mts', 'cts', 'typescript'], () => import('@codemirror/lang-javascript').then((m) => m.javascript({ typescript: true }))],
  [['tsx'], () => import('@codemirror/lang-javascript').then((m) => m.javascript({ jsx: true, typescript: true }))],
  [['py', 'pyw', 'python'], () => import('@codemirror/lang-python').then((m) => m.python())],
  [['rs', 'rust'], () => import('@codemirror/lang-rust').then((m) => m.rust())],
  [['c', 'h', 'cc', 'cpp', 'cxx', 'c++', 'hh', 'hpp', 'hxx'], () => import('@codemirror/lang-cpp').then((m) => m.cpp())],
  [['html', 'htm', 'xml', 'svg'], () => import('@codemirror/lang-html').then((m) => m.html())],
  [['css'], () => import('@codemirror/lang-css').then((m) => m.css())],
  [['json'], () => import('@codemirror/lang-json').then((m) => m.json())],
  [['md', 'markdown'], () => import('@codemirror/lang-markdown').then((m) => m.markdown())],
  [['go'], () => import('@codemirror/lang-go').then((m) => m.go())],
  [['java'], () => import('@codemirror/lang-java').then((m) => m.java())],
  [['sql'], () => import('@codemirror/lang-sql').then((m) => m.sql())],
  [['yaml', 'yml'], () => import('@codemirror/lang-yaml').then((m) => m.yaml())],
];

/** @type {Map<string, () => Promise<LanguageSupport>>} */
const MAKERS = new Map(LANGUAGES.flatMap(([keys, make]) => keys.map((key) => [key, make])));
/** @type {Map<() => Promise<LanguageSupport>, Promise<LanguageSupport>>} */
const loading = new Map();
/** @type {Map<() => Promise<LanguageSupport>, LanguageSupport>} */
const loaded = new Map();

/**
 * What makes the language of a file, by the extension of its name, any case;
 * a name without a dot counts as an extension itself ("rs", "Python"), so a
 * code fence's language name works too. Undefined for plain text.
 * @param {string} path
 */
function makerFor(path) {
  const name = path.slice(path.lastIndexOf('/') + 1);
  return MAKERS.get(name.slice(name.lastIndexOf('.') + 1).toLowerCase());
}

/**
 * The language of a file if it is loaded already; null for plain text and
 * for a language not fetched yet (see loadLanguage).
 * @param {string} path
 * @returns {LanguageSupport | null}
 */
export function languageForPath(path) {
  const make = makerFor(path);
  return (make && loaded.get(make)) ?? null;
}

/**
 * The language of a file, fetched once and then shared by every file and
 * code block of that language; null for plain text, and for a language whose
 * chunk could not be fetched (the text then shows uncoloured).
 * @param {string} path
 * @returns {Promise<LanguageSupport | null>}
 */
export function loadLanguage(path) {
  const make = makerFor(path);
  if (!make) return Promise.resolve(null);
  if (!loading.has(make)) {
    loading.set(
      make,
      make().then((support) => {
        loaded.set(make, support);
        return support;
      }),
    );
  }
  return /** @type {Promise<LanguageSupport>} */ (loading.get(make)).catch(() => {
    loading.delete(make);
    return null;
  });
}
