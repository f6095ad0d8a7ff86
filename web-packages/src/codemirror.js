// @ts-check
// The editor's parts, and the language of a file by its name.
import { cpp } from '@codemirror/lang-cpp';
import { css } from '@codemirror/lang-css';
import { go } from '@codemirror/lang-go';
import { html } from '@codemirror/lang-html';
import { java } from '@codemirror/lang-java';
import { javascript } from '@codemirror/lang-javascript';
import { json } from '@codemirror/lang-json';
import { markdown } from '@codemirror/lang-markdown';
import { python } from '@codemirror/lang-python';
import { rust } from '@codemirror/lang-rust';
import { sql } from '@codemirror/lang-sql';
import { yaml } from '@codemirror/lang-yaml';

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

// Each language by the extensions (and fence names) that mean it; made on
// first use, then shared by every file of that language.
/** @type {[string[], () => LanguageSupport][]} */
const LANGUAGES = [
  [['js', 'mjs', 'cjs', 'javascript'], () => javascript()],
  [['jsx'], () => javascript({ jsx: true })],
  [['ts', 'mts', 'cts', 'typescript'], () => javascript({ typescript: true })],
  [['tsx'], () => javascript({ jsx: true, typescript: true })],
  [['py', 'pyw', 'python'], () => python()],
  [['rs', 'rust'], () => rust()],
  [['c', 'h', 'cc', 'cpp', 'cxx', 'c++', 'hh', 'hpp', 'hxx'], () => cpp()],
  [['html', 'htm'], () => html()],
  [['css'], () => css()],
  [['json'], () => json()],
  [['md', 'markdown'], () => markdown()],
  [['go'], () => go()],
  [['java'], () => java()],
  [['sql'], () => sql()],
  [['yaml', 'yml'], () => yaml()],
];

/** @type {Map<string, () => LanguageSupport>} */
const MAKERS = new Map(LANGUAGES.flatMap(([keys, make]) => keys.map((key) => [key, make])));
/** @type {Map<() => LanguageSupport, LanguageSupport>} */
const made = new Map();

/**
 * The language of a file by the extension of its name, any case; a name
 * without a dot counts as an extension itself ("rs", "Python"), so a code
 * fence's language name works too. Null for plain text.
 * @param {string} path
 * @returns {LanguageSupport | null}
 */
export function languageForPath(path) {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const make = MAKERS.get(name.slice(name.lastIndexOf('.') + 1).toLowerCase());
  if (!make) return null;
  if (!made.has(make)) made.set(make, make());
  return made.get(make) ?? null;
}
