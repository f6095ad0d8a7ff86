// @ts-check
// The chat's rendering of answers: Markdown through markdown-it with raw HTML
// off, every result passed through DOMPurify, and fenced code highlighted by
// the editor's own language parsers (tok-* classes, styled by the chat).
import MarkdownIt from 'markdown-it';
import DOMPurify from 'dompurify';
import { classHighlighter, highlightCode } from '@lezer/highlight';
import { cppLanguage } from '@codemirror/lang-cpp';
import { cssLanguage } from '@codemirror/lang-css';
import { goLanguage } from '@codemirror/lang-go';
import { htmlLanguage } from '@codemirror/lang-html';
import { javaLanguage } from '@codemirror/lang-java';
import { javascriptLanguage, jsxLanguage, tsxLanguage, typescriptLanguage } from '@codemirror/lang-javascript';
import { jsonLanguage } from '@codemirror/lang-json';
import { markdownLanguage } from '@codemirror/lang-markdown';
import { pythonLanguage } from '@codemirror/lang-python';
import { rustLanguage } from '@codemirror/lang-rust';
import { StandardSQL } from '@codemirror/lang-sql';
import { yamlLanguage } from '@codemirror/lang-yaml';

export { MarkdownIt, DOMPurify };

/** @typedef {{ parser: { parse(input: string): import('@lezer/common').Tree } }} CodeLanguage */

/** @type {Record<string, CodeLanguage>} */
const LANGUAGES = {
  c: cppLanguage,
  cc: cppLanguage,
  cpp: cppLanguage,
  'c++': cppLanguage,
  cxx: cppLanguage,
  h: cppLanguage,
  hpp: cppLanguage,
  css: cssLanguage,
  go: goLanguage,
  html: htmlLanguage,
  htm: htmlLanguage,
  xml: htmlLanguage,
  svg: htmlLanguage,
  java: javaLanguage,
  js: javascriptLanguage,
  javascript: javascriptLanguage,
  mjs: javascriptLanguage,
  cjs: javascriptLanguage,
  jsx: jsxLanguage,
  ts: typescriptLanguage,
  typescript: typescriptLanguage,
  tsx: tsxLanguage,
  json: jsonLanguage,
  md: markdownLanguage,
  markdown: markdownLanguage,
  py: pythonLanguage,
  python: pythonLanguage,
  rs: rustLanguage,
  rust: rustLanguage,
  sql: StandardSQL.language,
  yaml: yamlLanguage,
  yml: yamlLanguage,
};

/** @param {string} text */
function escapeHtml(text) {
  return text.replaceAll('&', '&amp;').replaceAll('<', '&lt;').replaceAll('>', '&gt;').replaceAll('"', '&quot;');
}

// A streamed answer is rendered again on every frame while its finished code
// blocks stay the same: their highlighting is kept, a bounded number of them.
const highlighted = new Map();
const HIGHLIGHT_CACHE = 200;

/**
 * The code as markup: tok-* spans for a known language, escaped text for any
 * other. Its text content is the code itself, character for character.
 * @param {string} code
 * @param {string} language the fence's language name, any case
 * @returns {string}
 */
export function highlightCodeBlock(code, language) {
  const parserOf = LANGUAGES[language.toLowerCase()];
  if (!parserOf) return escapeHtml(code);
  const key = `${language.toLowerCase()}\n${code}`;
  const known = highlighted.get(key);
  if (known !== undefined) return known;
  let html = '';
  highlightCode(
    code,
    parserOf.parser.parse(code),
    classHighlighter,
    (text, classes) => {
      html += classes ? `<span class="${classes}">${escapeHtml(text)}</span>` : escapeHtml(text);
    },
    () => {
      html += '\n';
    },
  );
  if (highlighted.size >= HIGHLIGHT_CACHE) highlighted.delete(highlighted.keys().next().value);
  highlighted.set(key, html);
  return html;
}

// A code block: its language and a Copy button above the highlighted code.
// The line break that closes the block is not part of the code.
/** @param {string} content @param {string} language */
function codeBlockHtml(content, language) {
  const code = content.endsWith('\n') ? content.slice(0, -1) : content;
  const label = language ? `<span class="code-lang">${escapeHtml(language)}</span>` : '<span class="code-lang"></span>';
  const langClass = language ? ` class="language-${escapeHtml(language)}"` : '';
  return (
    `<div class="code-block"><div class="code-bar">${label}<button type="button" class="code-copy">Copy</button></div>` +
    `<pre><code${langClass}>${highlightCodeBlock(code, language)}</code></pre></div>\n`
  );
}

// Raw HTML in the model's text stays text; bare addresses become links only
// with a scheme or "www." (never "main.rs" or "notes.md").
const markdown = new MarkdownIt({ html: false, linkify: true, breaks: true });
markdown.linkify.set({ fuzzyLink: false, fuzzyEmail: false });

markdown.renderer.rules.fence = (tokens, index) => {
  const token = tokens[index];
  const language = token.info.trim().split(/\s+/)[0] ?? '';
  return codeBlockHtml(token.content, language);
};
markdown.renderer.rules.code_block = (tokens, index) => codeBlockHtml(tokens[index].content, '');

// Links open in a new tab that cannot reach back to the studio.
const NEW_TAB = 'target="_blank" rel="noopener noreferrer"';
markdown.renderer.rules.link_open = (tokens, index, options, env, self) => {
  tokens[index].attrSet('target', '_blank');
  tokens[index].attrSet('rel', 'noopener noreferrer');
  return self.renderToken(tokens, index, options);
};
// An image would be fetched from wherever the model points (and the page's
// policy refuses other hosts): its description links to it instead.
markdown.renderer.rules.image = (tokens, index) => {
  const token = tokens[index];
  const description = token.content || token.attrGet('src');
  return `<a href="${escapeHtml(token.attrGet('src'))}" ${NEW_TAB}>${escapeHtml(description)}</a>`;
};

const PURIFY = { ADD_ATTR: ['target'] };

/**
 * An answer as safe markup: Markdown rendered without raw HTML or unsafe link
 * schemes, then sanitised. No white space around the outermost blocks.
 * @param {string} text
 * @returns {string}
 */
export function renderMarkdown(text) {
  return String(DOMPurify.sanitize(markdown.render(String(text ?? '')), PURIFY)).trim();
}
