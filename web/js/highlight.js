// @ts-check
// Colours for the editor: keywords, strings, comments and numbers, line by line.

import { esc } from './dom.js';

const KEYWORDS = new Map(
  Object.entries({
    rs: 'fn let mut pub struct enum impl use mod async await return if else match for while loop trait type const self super where in as',
    js: 'function const let var return if else for while class import export from async await new',
    ts: 'function const let var return if else for while class import export from async await new type interface',
    py: 'def class return if elif else for while import from as with try except lambda pass yield',
    html: 'html head body div span script style',
    css: '',
    md: '',
    json: '',
    toml: '',
    txt: '',
  }).map(([key, words]) => [key, new Set(words.split(' ').filter(Boolean))]),
);

const LANGUAGE_ALIASES = new Map([
  ['jsx', 'js'],
  ['mjs', 'js'],
  ['tsx', 'ts'],
]);

// One pattern per comment style. At each place the first that matches wins:
// a comment to the end of the line, a string (a backslash skips the next
// character; without its closing quote it runs to the end of the line), a
// word, a run of digits. Whatever lies between matches is plain text.
const STRING_PATTERN = String.raw`"(?:[^"\\]|\\[\s\S]?)*"?|'(?:[^'\\]|\\[\s\S]?)*'?`;
const tokenPattern = (comment) => new RegExp(String.raw`(${comment})|(${STRING_PATTERN})|([\p{L}_][\p{L}\p{N}_]*)|(\d+)`, 'gu');
const TOKENS = tokenPattern(String.raw`\/\/.*`);
const PY_TOKENS = tokenPattern(String.raw`\/\/.*|#.*`);

export function languageOf(path) {
  const extension = path.slice(path.lastIndexOf('.') + 1).toLowerCase();
  const key = LANGUAGE_ALIASES.get(extension) ?? extension;
  return KEYWORDS.has(key) ? key : 'txt';
}

export function highlightLine(line, lang) {
  if (line === '') return ' ';
  const keywords = KEYWORDS.get(lang) ?? KEYWORDS.get('txt');
  const pattern = lang === 'py' ? PY_TOKENS : TOKENS;
  pattern.lastIndex = 0;
  let html = '';
  let plainFrom = 0;
  for (let match = pattern.exec(line); match; match = pattern.exec(line)) {
    const [text, comment, string, word] = match;
    const kind = comment ? 'cm' : string ? 'str' : word ? (keywords.has(word) ? 'kw' : '') : 'num';
    if (!kind) continue;
    html += `${esc(line.slice(plainFrom, match.index))}<span class="${kind}">${esc(text)}</span>`;
    plainFrom = match.index + text.length;
  }
  return html + esc(line.slice(plainFrom));
}
