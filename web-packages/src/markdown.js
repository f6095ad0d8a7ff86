// @ts-check
// The chat's rendering of answers: Markdown through markdown-it with raw HTML
// off, every result passed through DOMPurify, and fenced code highlighted by
// the editor's own language parsers (tok-* classes, styled by the chat).
import MarkdownIt from 'markdown-it';
import DOMPurify from 'dompurify';
import { classHighlighter, highlightCode } from '@lezer/highlight';
import { languageForPath, loadLanguage } from './codemirror.js';

export { MarkdownIt, DOMPurify };

/** @param {string} text */
function escapeHtml(text) {
  return text.replaceAll('&', '&amp;').replaceAll('<', '&lt;').replaceAll('>', '&gt;').replaceAll('"', '&quot;');
}

// A streamed answer is rendered again on every frame while its finished code
// blocks stay the same: their highlighting is kept, a bounded number of them.
const highlighted = new Map();
const HIGHLIGHT_CACHE = 200;

/**
 * The code as markup: tok-* spans for a known language already loaded,
 * escaped text for any other. Its text content is the code itself, character
 * for character.
 * @param {string} code
 * @param {string} language the fence's language name, any case
 * @returns {string}
 */
export function highlightCodeBlock(code, language) {
  const support = languageForPath(language);
  if (!support) return escapeHtml(code);
  const key = `${language.toLowerCase()}\n${code}`;
  const known = highlighted.get(key);
  if (known !== undefined) return known;
  let html = '';
  highlightCode(
    code,
    support.language.parser.parse(code),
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

/**
 * Colours the code blocks under `root` that were drawn before their
 * language was loaded, once it is.
 * @param {ParentNode} root
 */
export function highlightWaiting(root) {
  for (const code of root.querySelectorAll('code[data-waiting]')) {
    const language = code.getAttribute('data-waiting') ?? '';
    code.removeAttribute('data-waiting');
    loadLanguage(language).then((support) => {
      if (support) code.innerHTML = highlightCodeBlock(code.textContent ?? '', language);
    });
  }
}

// A code block: its language and a Copy button above the highlighted code.
// The line break that closes the block is not part of the code.
/** @param {string} content @param {string} language */
function codeBlockHtml(content, language) {
  const code = content.endsWith('\n') ? content.slice(0, -1) : content;
  const label = language ? `<span class="code-lang">${escapeHtml(language)}</span>` : '<span class="code-lang"></span>';
  const langClass = language ? ` class="language-${escapeHtml(language)}"` : '';
  const waiting = language && !languageForPath(language) ? ` data-waiting="${escapeHtml(language)}"` : '';
  return (
    `<div class="code-block"><div class="code-bar">${label}<button type="button" class="code-copy">Copy</button></div>` +
    `<pre><code${langClass}${waiting}>${highlightCodeBlock(code, language)}</code></pre></div>\n`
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
