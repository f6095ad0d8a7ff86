// The editor, its completion, the preview frame and the command runner.

import { api, NO_SERVER } from './api.js';
import { renderMessages, send } from './chat.js';
import { $, list } from './dom.js';
import { highlightLine, languageOf } from './highlight.js';
import { showPane } from './panes.js';
import { setStatus, state } from './state.js';
import { drawTree } from './tree.js';

const WORD_CHAR = /[\p{L}\p{N}_]/u;

const SNIPPETS = new Map([
  ['fn', ' name() {\n    \n}'],
  ['struct', ' Name {\n    \n}'],
  ['if', ' condition {\n    \n}'],
  ['for', ' item in items {\n    \n}'],
  ['match', ' value {\n    _ => {}\n}'],
  ['def', ' name():\n    '],
  ['function', ' name() {\n    \n}'],
]);

const COMPLETE_DELAY_MS = 280;
const LINE_HEIGHT = 13 * 1.55;
const EDITOR_PADDING = 16;
const PAINT_MARGIN_LINES = 4;

// Completion on offer: the ghost text, the number of the latest request
// (a reply to an older one is dropped) and the pending debounce timer.
const completion = { ghost: '', seq: 0, timer: 0 };

// Opens a file in the editor, replacing the text there; answers whether it did.
export async function openFile(path) {
  const body = await api('GET', `/api/file?path=${encodeURIComponent(path)}`);
  if (body.error) return false;
  state.path = path;
  $('editor-path').textContent = path;
  setEditorText(String(body.content ?? ''));
  drawTree();
  const page = previewPath(path);
  if (page) setPreview(page);
  return true;
}

// New text from elsewhere: an offer made for the old text no longer fits it.
function setEditorText(text) {
  $('code').value = text;
  dropCompletion();
  paint();
}

// The page a file is previewed on: itself for HTML, its folder's index.html for CSS and scripts.
function previewPath(path) {
  const lower = path.toLowerCase();
  if (lower.endsWith('.html') || lower.endsWith('.htm')) return path;
  if (lower.endsWith('.css') || lower.endsWith('.js')) return path.replace(/[^/]*$/, 'index.html');
  return '';
}

// Points the frame at a page, without reloading the page it already shows.
export function setPreview(path) {
  const address = `/preview/${path.split('/').map(encodeURIComponent).join('/')}`;
  $('preview-url').textContent = path;
  const frame = $('preview');
  if (!frame.src.endsWith(address)) frame.src = address;
}

// A fresh load of the page shown, past any cache.
function reloadPreview() {
  const frame = $('preview');
  const address = frame.src.split('?')[0];
  if (!address || address.endsWith('/')) return;
  frame.src = `${address}?t=${Date.now()}`;
}

export function showStage(view) {
  $('editor').dataset.view = view;
  for (const button of $('views').querySelectorAll('button')) button.classList.toggle('on', button.dataset.view === view);
}

// The height of one line as the text area lays it out. It can be a fraction
// of a pixel less than 13px × 1.55, which adds up over thousands of lines.
function lineHeight(code, count) {
  return code.scrollHeight > code.clientHeight ? (code.scrollHeight - 2 * EDITOR_PADDING) / count : LINE_HEIGHT;
}

// Rebuilds the gutter and the coloured layer from the text, for the lines in
// view and a few either side: building them for every line of a long file
// costs far more than a keystroke may. Both layers are then moved level with
// the text area's scroll.
export function paint() {
  const code = $('code');
  const lines = code.value.split('\n');
  const lang = languageOf(state.path);
  const marked = new Set(
    list(state.markers)
      .filter((marker) => marker.path === state.path)
      .map((marker) => Number(marker.line)),
  );
  const height = lineHeight(code, lines.length);
  const first = Math.max(0, Math.floor(code.scrollTop / height) - PAINT_MARGIN_LINES);
  const end = Math.min(lines.length, Math.ceil((code.scrollTop + code.clientHeight) / height) + PAINT_MARGIN_LINES);
  let gutter = '';
  for (let number = first + 1; number <= end; number += 1) {
    gutter += marked.has(number) ? `<div class="bad">${number}</div>` : `<div>${number}</div>`;
  }
  $('gutter').innerHTML = gutter;
  $('highlight').innerHTML = lines
    .slice(first, end)
    .map((line) => highlightLine(line, lang))
    .join('\n');
  const top = first * height - code.scrollTop;
  $('gutter').style.transform = `translateY(${top}px)`;
  $('highlight').style.transform = `translate(${-code.scrollLeft}px, ${top}px)`;
}

export function wordAt(text, index) {
  let start = index;
  while (start > 0 && WORD_CHAR.test(text[start - 1])) start -= 1;
  let end = index;
  while (end < text.length && WORD_CHAR.test(text[end])) end += 1;
  const word = text.slice(start, end);
  return Array.from(word).length < 2 ? '' : word;
}

// What Tab inserts without an offer: a snippet after its keyword, else the
// rest of the first line that starts with the current line up to the caret.
export function localInsert(text, caret) {
  const before = text.slice(0, caret);
  let start = before.length;
  while (start > 0 && WORD_CHAR.test(before[start - 1])) start -= 1;
  const snippet = SNIPPETS.get(before.slice(start));
  if (snippet) return snippet;
  const lineStart = before.slice(before.lastIndexOf('\n') + 1);
  if (Array.from(lineStart.trim()).length < 4) return '';
  const line = text.split('\n').find((candidate) => candidate.length > lineStart.length && candidate.startsWith(lineStart));
  return line ? line.slice(lineStart.length) : '';
}

// Replaces the selection and puts the caret after the inserted text.
function insertAtCursor(text) {
  const code = $('code');
  code.setRangeText(text, code.selectionStart, code.selectionEnd, 'end');
}

function showGhost(text) {
  completion.ghost = text;
  $('ghost').textContent = text ? `Tab to insert: ${text}` : '';
}

// Any change of the text withdraws the offer and outdates every reply on its way.
function dropCompletion() {
  showGhost('');
  clearTimeout(completion.timer);
  completion.seq += 1;
}

function onCodeInput() {
  dropCompletion();
  paint();
  completion.timer = setTimeout(() => requestComplete(false), COMPLETE_DELAY_MS);
}

async function requestComplete(useModel) {
  completion.seq += 1;
  const seq = completion.seq;
  const code = $('code');
  const body = await api('POST', '/api/complete', {
    path: state.path || '',
    before: code.value.slice(0, code.selectionStart),
    after: code.value.slice(code.selectionEnd),
    model: useModel,
  });
  if (seq === completion.seq) showGhost(String(body.insert ?? ''));
}

function onCodeKey(event) {
  if (event.key !== 'Tab' || event.shiftKey || event.ctrlKey || event.altKey || event.metaKey) return;
  const code = $('code');
  const text = completion.ghost || localInsert(code.value, code.selectionStart);
  if (!text) return;
  event.preventDefault();
  insertAtCursor(text);
  dropCompletion();
  paint();
}

// Ctrl- or Cmd-click on a name opens its definition with that line at the top.
async function goToDefinition(event) {
  if (!event.ctrlKey && !event.metaKey) return;
  const code = $('code');
  const name = wordAt(code.value, code.selectionStart);
  if (!name) return;
  const body = await api('GET', `/api/definition?name=${encodeURIComponent(name)}`);
  if (!body.path || !(await openFile(String(body.path)))) return;
  const line = Math.max(1, Number(body.line) || 1);
  const caret = Math.min(
    code.value.length,
    code.value
      .split('\n')
      .slice(0, line - 1)
      .reduce((offset, text) => offset + text.length + 1, 0),
  );
  code.setSelectionRange(caret, caret);
  code.focus();
  code.scrollTop = (line - 1) * lineHeight(code, code.value.split('\n').length);
  paint();
}

async function blame() {
  if (!state.path) return;
  showPane('git');
  const body = await api('GET', `/api/git/blame?path=${encodeURIComponent(state.path)}`);
  $('git-out').textContent = String(body.output ?? '');
}

function toggleInline() {
  $('inline').hidden = !$('inline').hidden;
  if (!$('inline').hidden) $('inline-ask').focus();
}

// Rewrites the selection (or the whole file) by the instruction; the change
// joins the work card with its checkpoint, like an agent's.
async function applyInline(event) {
  event.preventDefault();
  const path = state.path;
  if (!path) return;
  const code = $('code');
  const selected = code.value.slice(code.selectionStart, code.selectionEnd);
  setStatus('Editing…');
  const body = await api('POST', '/api/inline', { path, selected, instruction: $('inline-ask').value });
  if (body.ok !== true) {
    setStatus(String(body.error || 'The edit did not apply.'));
    return;
  }
  // Another file opened meanwhile keeps its own text; the change is on disk either way.
  if (state.path === path) setEditorText(String(body.content ?? ''));
  state.lastCheckpoint = body.checkpoint || 0;
  state.work.push({
    action: 'inline',
    path: body.path,
    detail: 'Inline edit',
    diff: String(body.diff ?? ''),
    checkpoint: body.checkpoint || 0,
    hunks: list(body.hunks),
  });
  renderMessages();
  setStatus(`Updated ${body.path}`);
  $('inline').hidden = true;
}

async function saveFile() {
  const path = state.path;
  if (!path) return;
  let body;
  try {
    body = await api('PUT', '/api/file', { path, content: $('code').value });
  } catch {
    body = { error: NO_SERVER };
  }
  if (body.error) setStatus(`Could not save ${path}: ${body.error}`, true);
  else setStatus(`Saved ${path}`);
}

function runFailed(body) {
  const output = String(body.output ?? '');
  return body.ok === false || (output !== '' && !output.includes('(exit 0)'));
}

async function runCommand(event) {
  event.preventDefault();
  const command = $('command').value.trim();
  if (!command) return;
  $('run-out').textContent = 'Running…';
  $('run-actions').hidden = true;
  let body;
  try {
    body = await api('POST', '/api/run', { command });
  } catch {
    $('run-out').textContent = NO_SERVER;
    return;
  }
  $('run-out').textContent = String(body.output ?? '');
  $('run-actions').hidden = !runFailed(body);
}

// Hands the failed command and the start of its output to the chat.
function fixRun() {
  const command = $('command').value.trim();
  const output = Array.from($('run-out').textContent).slice(0, 1500).join('');
  send(`The command \`${command}\` failed in this folder.\n${output}\nFix the project so the command succeeds.`);
}

export function wireEditor() {
  $('filter').addEventListener('input', drawTree);
  const code = $('code');
  code.addEventListener('input', onCodeInput);
  code.addEventListener('scroll', paint);
  // Showing the editor again, or a taller window, brings more lines into view.
  new ResizeObserver(paint).observe(code);
  code.addEventListener('keydown', onCodeKey);
  code.addEventListener('click', goToDefinition);
  $('blame-btn').addEventListener('click', blame);
  $('inline-btn').addEventListener('click', toggleInline);
  $('inline').addEventListener('submit', applyInline);
  $('save-file').addEventListener('click', saveFile);
  $('preview-reload').addEventListener('click', reloadPreview);
  $('runner').addEventListener('submit', runCommand);
  $('fix-run').addEventListener('click', fixRun);
}
