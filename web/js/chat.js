// @ts-check
// The chat: turns and their event stream, the thread and its work cards,
// the review of a turn's changes, builds, chats, undo and hunks.

import { api, NO_SERVER } from './api.js';
import { $, esc, form, input, list, select, textArea } from './dom.js';
import { actions } from './events.js';
import { markMode, setFolderLabel, setStatus, state } from './state.js';
import { highlightWaiting, renderMarkdown } from './vendor.js';

/**
 * One message of the thread. An answer is `live` while its turn streams into
 * it; `thinkingOpen` keeps its folded thinking open across redraws. A
 * `failed` one is the sentence of a turn that failed, drawn as an error. A
 * `note` is the page's own line, not stored: the hand-off of a message to the
 * scaffolder, with the message (`resend`) that can go to the agent instead.
 * An answer carries the `work` card of its turn.
 * @typedef {{ role: string, content: string, thinking?: string, thinkingOpen?: boolean, live?: boolean,
 *   failed?: boolean, resend?: string, work?: Card }} Message
 */

/** @typedef {import('./state.js').Card} Card */
/** @typedef {import('./state.js').FileEntry} FileEntry */
/** @typedef {import('./state.js').Step} Step */
/** @typedef {import('./state.js').HunkLines} HunkLines */

/**
 * The turn in flight: its answer so far, its mode, and its token counts.
 * @typedef {{ text: string, mode: string, prompt: number, total: number }} Turn
 */

/**
 * An event of a turn's stream; which fields it carries depends on its type.
 * @typedef {{ type: string, text?: string, action?: string, path?: string, detail?: string,
 *   diff?: string, checkpoint?: number, since?: number, hunks?: string[], hunk_details?: HunkLines[],
 *   version?: string, prompt?: number, completion?: number, limit?: number, notes?: object[] }} TurnEvent
 */

/**
 * Where the server sends a message: the agent, or the scaffolder with the
 * prompt it takes and the folder it would build in.
 * @typedef {{ route?: string, prompt?: string, folder?: string }} Routed
 */

const IMAGE_LIMIT = 1100000;
const SECOND = 1000;
// The status the server sends when a fix made the check pass.
const CHECK_PASSED = 'The check passed.';

// True while a chat turn (not a build) is in flight: Send then reads "Stop".
let turnRunning = false;

/**
 * Takes the state of a bootstrap reply (also the reply of the chat list actions).
 * @param {any} body
 */
export function applyBoot(body) {
  state.model = body.model || state.model || 'fast';
  state.workspace = body.workspace || state.workspace;
  state.previewBase = body.preview_base || state.previewBase;
  state.tree = list(body.tree);
  state.notes = list(body.notes);
  state.messages = list(body.messages);
  state.chats = list(body.chats);
  state.chatId = body.chat_id || 0;
  state.lastCheckpoint = body.checkpoint || 0;
  state.connectors = body.connectors && typeof body.connectors === 'object' ? body.connectors : {};
  state.work = emptyCard();
  state.changes = {};
  // The newest card with changes still open is under review again.
  const reviewed = /** @type {Message[]} */ (state.messages).findLast((message) => message.work);
  for (const entry of reviewed?.work?.files ?? []) if (entry.state === 'open') state.changes[entry.path] = changeOf(entry);
  showReview(reviewed?.work ?? null);
  renderChats();
  markMode();
}

/** @returns {Card} */
function emptyCard() {
  return { steps: [], files: [] };
}

// While a request waits for the model server's first byte, the status line
// counts the seconds; any other event of the turn, or Stop, ends the count.
const waiting = { timer: 0, since: 0 };

function stopWaiting() {
  clearInterval(waiting.timer);
  waiting.timer = 0;
}

function startWaiting() {
  stopWaiting();
  waiting.since = Date.now();
  waiting.timer = window.setInterval(() => {
    const seconds = Math.floor((Date.now() - waiting.since) / SECOND);
    if (seconds >= 1) setStatus(`Waiting for the model server (${seconds} s)`);
  }, SECOND / 4);
}

/**
 * Asks the server where the message goes; the page never decides it. A
 * server that cannot be asked leaves the message to the agent, whose
 * request then says so.
 * @param {string} message
 * @param {boolean} newSite
 * @returns {Promise<Routed>}
 */
async function routeOf(message, newSite) {
  try {
    return await api('POST', '/api/route', { message, new_site: newSite });
  } catch {
    return { route: 'agent' };
  }
}

/** @param {boolean} running */
function setTurnRunning(running) {
  turnRunning = running;
  $('send').textContent = running ? 'Stop' : 'Send';
}

function clearAttachment() {
  state.imageMedia = '';
  state.imageData = '';
  input('image').value = '';
}

/**
 * Sends a message as if typed. The server says whether it goes to the agent
 * or to the scaffolder: `newSite` when the user chose a new site, `toAgent`
 * when the user sent it to the agent instead.
 * @param {unknown} text
 * @param {{ newSite?: boolean, toAgent?: boolean }} [how]
 */
export async function send(text, { newSite = false, toAgent = false } = {}) {
  const message = String(text ?? '').trim();
  if (!message || state.busy) return;
  if (!toAgent) {
    state.busy = true;
    const routed = await routeOf(message, newSite);
    state.busy = false;
    if (routed.route === 'site') return buildProject(message, routed);
  }
  return chatTurn(message);
}

/**
 * One chat turn: the message goes to the agent and its events stream in.
 * @param {string} message
 */
async function chatTurn(message) {
  state.messages.push({ role: 'user', content: message });
  state.work = emptyCard();
  state.busy = true;
  setTurnRunning(true);
  textArea('prompt').value = '';
  setStatus('Working…');
  $('usage').textContent = '';
  renderMessages(true);
  /** @type {Turn} */
  const turn = { text: '', mode: state.model, prompt: 0, total: 0 };
  const body = JSON.stringify({
    message,
    model: state.model,
    open_path: state.path || '',
    background: input('background').checked,
    image_media: state.imageMedia,
    image_data: state.imageData,
  });
  clearAttachment();
  try {
    const response = await fetch('/api/chat', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });
    if (!response.ok || !response.body) throw new Error(`chat answered ${response.status}`);
    await readStream(response.body, turn);
  } catch {
    showFailure(NO_SERVER);
  }
  stopWaiting();
  settleCalls();
  for (const entry of messages()) {
    if (!entry.live) continue;
    entry.live = false;
    touched.add(entry);
  }
  keepCardWithAnswer();
  setStatus('');
  renderMessages();
  // The page is idle again only once the turn's whole aftermath is drawn.
  try {
    // A stop or the end of the run ended any wait of its own: its card goes.
    await actions.loadApprovals().catch(() => {});
    renderMessages();
    await actions.refreshTree();
  } finally {
    state.busy = false;
    setTurnRunning(false);
    // What is offered only between turns ("Build this plan") shows now.
    renderMessages();
  }
}

/**
 * Reads the event stream line by line; a line may arrive cut across chunks.
 * @param {ReadableStream<Uint8Array>} stream
 * @param {Turn} turn
 */
async function readStream(stream, turn) {
  const reader = stream.getReader();
  const decoder = new TextDecoder();
  let buffer = '';
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    buffer += decoder.decode(value, { stream: true });
    const lines = buffer.split('\n');
    buffer = lines.pop();
    for (const line of lines) await handleLine(line, turn);
  }
  await handleLine(buffer + decoder.decode(), turn);
}

/**
 * @param {string} line
 * @param {Turn} turn
 */
async function handleLine(line, turn) {
  const trimmed = line.trim();
  if (!trimmed.startsWith('data:')) return;
  let event;
  try {
    event = JSON.parse(trimmed.slice(5).trim());
  } catch {
    return;
  }
  if (event && typeof event === 'object') await handleEvent(event, turn);
}

/**
 * @param {TurnEvent} event
 * @param {Turn} turn
 */
async function handleEvent(event, turn) {
  if (event.type === 'waiting') {
    startWaiting();
    return;
  }
  stopWaiting();
  switch (event.type) {
    case 'status':
      setStatus(String(event.text ?? ''));
      if (event.text === CHECK_PASSED) clearMarkers(() => true);
      break;
    case 'activity':
      showActivity(event);
      renderMessages();
      break;
    case 'calling':
      showCalling(event);
      renderMessages();
      break;
    case 'file':
      // The check's marks on a changed file no longer point at what they named.
      if (event.path) clearMarkers((marker) => marker.path === event.path);
      if (event.path) await showFileChange(event);
      break;
    case 'delta':
      turn.text += String(event.text ?? '');
      showAnswer(turn.text);
      break;
    case 'replace':
      turn.text = String(event.text ?? '');
      showAnswer(turn.text);
      break;
    case 'thinking': {
      const answer = liveAnswer();
      answer.thinking = (answer.thinking ?? '') + String(event.text ?? '');
      touch(answer);
      break;
    }
    case 'approval':
      actions.addApproval(event);
      renderMessages(true);
      break;
    case 'usage':
      turn.prompt = Number(event.prompt) || 0;
      turn.total += turn.prompt + (Number(event.completion) || 0);
      showUsage(turn);
      break;
    case 'error':
      showFailure(String(event.text ?? ''));
      break;
    case 'note':
      // The agent saved a note: the Memory pane shows it at once.
      state.notes = list(event.notes);
      actions.renderNotes();
      break;
  }
}

/**
 * Drops the check's markers that `which` picks, and redraws the rest.
 * @param {(marker: import('./state.js').Marker) => boolean} which
 */
function clearMarkers(which) {
  const kept = state.markers.filter((marker) => !which(marker));
  if (kept.length === state.markers.length) return;
  state.markers = kept;
  actions.paintMarkers();
}

/**
 * A call the model is writing: its work line, begun or named more fully.
 * @param {TurnEvent} event
 */
function showCalling(event) {
  const work = state.work.steps;
  const last = work.at(-1);
  const step = { action: String(event.action ?? ''), path: String(event.path ?? ''), detail: '' };
  const line = String(event.text ?? '');
  if (last?.pending && last.action === step.action && (!last.path || last.path === step.path)) Object.assign(last, step, { line });
  else work.push({ ...step, pending: true, line });
}

/**
 * A call carried out takes the place of its work line, if it had one.
 * @param {TurnEvent} event
 */
function showActivity(event) {
  const work = state.work.steps;
  const step = { action: String(event.action ?? ''), path: String(event.path ?? ''), detail: String(event.detail ?? '') };
  const index = work.findIndex((entry) => entry.pending && entry.action === step.action && (!entry.path || entry.path === step.path));
  if (index < 0) work.push(step);
  else work[index] = step;
}

// A call still being written when the turn ends was never carried out.
function settleCalls() {
  for (const step of state.work.steps) {
    if (!step.pending) continue;
    step.pending = false;
    step.detail = 'not carried out';
  }
}

/**
 * A changed file: the card shows it once, as the turn's change to it so far;
 * the review bar offers the turn, the editor opens the file with the change
 * drawn in it, and the preview shows it.
 * @param {TurnEvent} event
 */
async function showFileChange(event) {
  const path = String(event.path);
  const checkpoint = Number(event.checkpoint) || 0;
  const told = {
    diff: String(event.diff ?? ''),
    hunks: list(event.hunks),
    hunk_details: list(event.hunk_details),
    version: String(event.version ?? ''),
  };
  const files = state.work.files;
  const known = files.find((entry) => entry.path === path);
  if (known) Object.assign(known, told, { checkpoints: [...known.checkpoints, checkpoint] });
  else {
    const since = Number(event.since) || checkpoint;
    // A change whose checkpoint could not be recorded cannot be undone or reviewed.
    files.push({ path, since, checkpoints: [checkpoint], state: since ? 'open' : 'gone', ...told });
  }
  if (checkpoint) state.lastCheckpoint = checkpoint;
  showReview(state.work);
  renderMessages();
  await actions.refreshTree();
  await actions.openFile(path, `${path} has unsaved edits. Replace them with the agent's change?`);
  showEntry(files.find((entry) => entry.path === path));
}

/**
 * A change made outside a turn (the editor's inline edit) joins the card
 * of the turn in flight or last made, like an agent's.
 * @param {any} change the change JSON of the server
 */
export function addChange(change) {
  const checkpoint = Number(change.checkpoint) || 0;
  /** @type {FileEntry} */
  const entry = {
    path: String(change.path),
    since: checkpoint,
    checkpoints: [checkpoint],
    diff: String(change.diff ?? ''),
    hunks: list(change.hunks),
    hunk_details: list(change.hunk_details),
    version: String(change.version ?? ''),
    state: 'open',
  };
  state.work.files.push(entry);
  if (checkpoint) state.lastCheckpoint = checkpoint;
  showReview(state.work);
  renderMessages();
  showEntry(entry);
}

/**
 * The turn's card stays with its answer, as the server stored it: on the
 * answer drawn last, or on an empty one when the turn said nothing.
 */
function keepCardWithAnswer() {
  const card = state.work;
  if (card.steps.length === 0 && card.files.length === 0) return;
  const last = messages().at(-1);
  if (last && last.role === 'assistant' && !last.work) last.work = card;
  else state.messages.push({ role: 'assistant', content: '', work: card });
  state.work = emptyCard();
  // The answer's article is drawn anew with its card.
  drawn.list = null;
}

/**
 * @param {FileEntry} entry
 * @returns {import('./state.js').FileChange}
 */
function changeOf(entry) {
  return { checkpoint: entry.since, version: entry.version, hunks: entry.hunk_details };
}

/**
 * What a card's change now is shows everywhere it is drawn: the editor's
 * inline diff follows it while it is open, and the preview reloads.
 * @param {FileEntry | undefined} entry
 */
function showEntry(entry) {
  if (!entry) return;
  if (entry.state === 'open' && entry.hunk_details.length > 0) state.changes[entry.path] = changeOf(entry);
  else delete state.changes[entry.path];
  actions.showChanges(entry.path);
  actions.previewChanged(entry.path);
}

/**
 * A turn that failed ends in an error banner; a live answer with nothing to
 * show goes, so the banner takes its place.
 * @param {string} text
 */
function showFailure(text) {
  const last = messages().at(-1);
  if (last && last.live && !last.content.trim() && !last.thinking) {
    messages().pop();
    // The thread drew that answer already: it is drawn anew.
    drawn.list = null;
  }
  state.messages.push({ role: 'assistant', content: text, failed: true });
  renderMessages();
}

/** @returns {Message[]} */
function messages() {
  return state.messages;
}

/**
 * The assistant message of the turn in flight, begun when there is none yet.
 * @returns {Message}
 */
function liveAnswer() {
  const last = messages().at(-1);
  if (last && last.role === 'assistant' && last.live) return last;
  /** @type {Message} */
  const message = { role: 'assistant', content: '', thinking: '', live: true };
  state.messages.push(message);
  return message;
}

/**
 * The turn's answer so far goes into the live assistant message.
 * @param {string} text
 */
function showAnswer(text) {
  const answer = liveAnswer();
  answer.content = text;
  touch(answer);
}

/**
 * The context size of a mode's model; Auto may go either way and Claude's is
 * not set here, so those show the tokens alone.
 * @param {string} mode
 */
function contextOf(mode) {
  if (mode === 'deep') return state.contextTokens.deep;
  if (mode === 'fast' || mode === 'plan') return state.contextTokens.fast;
  return 0;
}

/**
 * Beside the status line: the last request's prompt against the context
 * size, and every token read and written in this turn.
 * @param {Turn} turn
 */
function showUsage(turn) {
  /** @param {number} tokens */
  const count = (tokens) => tokens.toLocaleString('en-US');
  const context = contextOf(turn.mode);
  const prompt = context > 0 ? `${count(turn.prompt)} / ${count(context)} context` : `${count(turn.prompt)} tokens`;
  $('usage').textContent = `${prompt} · ${count(turn.total)} this turn`;
}

/**
 * The model's thinking, folded above its answer; opening it survives the redraws.
 * @param {Message} message
 * @param {number} index
 */
function thinkingHtml(message, index) {
  if (!message.thinking) return '';
  const open = message.thinkingOpen ? ' open' : '';
  return (
    `<details class="thinking" data-message="${index}"${open}><summary>Thinking</summary>` +
    `<div class="thought">${esc(message.thinking)}</div></details>`
  );
}

/**
 * What the user typed stays text; an answer is Markdown.
 * @param {Message} message
 */
function bodyHtml(message) {
  return message.role === 'user' ? esc(message.content) : renderMarkdown(message.content);
}

/**
 * @param {Message} message
 * @param {number} index
 */
function messageHtml(message, index) {
  if (message.failed) return failureHtml(message, index);
  if (message.role === 'note') {
    return (
      `<p class="route-note">${esc(message.content)} — ` +
      `<button type="button" class="link" data-resend="${index}">send to the agent instead</button></p>`
    );
  }
  const role = message.role === 'user' ? 'user' : 'assistant';
  const live = message.live ? ' live' : '';
  const kind = role === 'user' ? 'body' : 'body md';
  const speaker = role === 'user' ? 'You' : 'Quillmere';
  // A streaming answer is busy, so a screen reader reads it once it is done, not piece by piece.
  return (
    `<article class="msg ${role}${live}" aria-label="${speaker}" aria-busy="${Boolean(message.live)}">` +
    `<div class="who">${speaker}</div>` +
    thinkingHtml(message, index) +
    `<div class="${kind}">${bodyHtml(message)}</div>${cardHtml(message.work, index)}</article>`
  );
}

/**
 * The sentence of a failed turn, with what to do next: send the question
 * again, or open the model server's settings.
 * @param {Message} message
 * @param {number} index
 */
function failureHtml(message, index) {
  return (
    `<article class="msg failure" role="alert" aria-label="Quillmere">` +
    `<div class="body">${esc(message.content)}</div>` +
    `<div class="failure-actions">` +
    `<button type="button" class="ghost" data-retry="${index}">Retry</button>` +
    `<button type="button" class="ghost" data-settings="model-server">Settings</button></div>` +
    `${cardHtml(message.work, index)}</article>`
  );
}

/**
 * Sends again the question the failed turn at `index` answered.
 * @param {number} index
 */
function retry(index) {
  const asked = messages()
    .slice(0, index)
    .findLast((message) => message.role === 'user');
  if (asked) send(asked.content);
}

/** @param {Event} event */
function onThinkingToggle(event) {
  const details = event.target;
  if (!(details instanceof HTMLDetailsElement) || !details.matches('details.thinking')) return;
  const message = messages()[Number(details.dataset.message)];
  if (message) message.thinkingOpen = details.open;
}

/** @param {Step} step */
function stepHtml(step) {
  if (step.pending) return `<div class="step pending">${esc(step.line)}</div>`;
  return (
    `<button type="button" class="step" data-open="${esc(step.path)}">` +
    `<b>${esc(step.action)}</b>${step.path ? ` ${esc(step.path)}` : ''} <small>${esc(step.detail)}</small></button>`
  );
}

// What a change that is no longer open for review says in place of its buttons.
const SETTLED = { undone: 'Undone', kept: 'Kept', gone: 'Cannot be undone' };
// A hunk longer than this shows its first lines and how many more there are.
const HUNK_ROWS = 80;

/**
 * One row of a diff: the line's number before and after (blank where it has
 * none), its mark and its text.
 * @param {string} kind  "add", "del" or "ctx"
 * @param {number | ''} before
 * @param {number | ''} after
 * @param {string} text
 */
function rowHtml(kind, before, after, text) {
  const mark = kind === 'add' ? '+' : kind === 'del' ? '-' : ' ';
  return (
    `<div class="row ${kind}"><span class="ln">${before}</span><span class="ln">${after}</span>` +
    `<span class="mark">${mark}</span><span class="text">${esc(text) || ' '}</span></div>`
  );
}

/**
 * Lines of one side of a hunk, the long ones cut.
 * @param {string} kind
 * @param {string[]} lines
 * @param {(k: number) => [number | '', number | '']} numbers
 */
function sideHtml(kind, lines, numbers) {
  let html = lines
    .slice(0, HUNK_ROWS)
    .map((line, k) => rowHtml(kind, ...numbers(k), line))
    .join('');
  if (lines.length > HUNK_ROWS) html += `<div class="row more">… ${lines.length - HUNK_ROWS} more lines</div>`;
  return html;
}

/**
 * A file's change as one diff: each hunk under its header, with its lines
 * numbered before and after, its context, and its Revert button while the
 * change is open. Context two hunks share is drawn once.
 * @param {FileEntry} entry
 */
function diffTableHtml(entry) {
  const open = entry.state === 'open';
  let html = '';
  let drawnTo = 0; // the last line (after the change) drawn so far
  for (const hunk of entry.hunk_details) {
    const before = list(hunk.context_before);
    const after = list(hunk.context_after);
    const removed = list(hunk.removed);
    const added = list(hunk.added);
    const oldStart = Number(hunk.old_start) || 1;
    const newStart = Number(hunk.new_start) || 1;
    const revert = open
      ? `<button type="button" class="ghost" data-hunk="${esc(hunk.index)}" data-checkpoint="${esc(entry.since)}">Revert hunk</button>`
      : '';
    html += `<div class="hunk-head"><span>Line ${newStart}</span>${revert}</div>`;
    before.forEach((line, k) => {
      const at = newStart - before.length + k;
      if (at > drawnTo) html += rowHtml('ctx', oldStart - before.length + k, at, line);
    });
    html += sideHtml('del', removed, (k) => [oldStart + k, '']);
    html += sideHtml('add', added, (k) => ['', newStart + k]);
    after.forEach((line, k) => (html += rowHtml('ctx', oldStart + removed.length + k, newStart + added.length + k, line)));
    drawnTo = newStart + added.length + after.length - 1;
  }
  return html ? `<div class="diff-table">${html}</div>` : '';
}

/**
 * A file a turn changed, once: its name, where review left it, and its diff.
 * @param {FileEntry} entry
 * @param {number} owner  the index of the message the card belongs to; -1 for the card in flight
 * @param {number} index
 */
function fileHtml(entry, owner, index) {
  const open = entry.state === 'open';
  // Nothing left of the change: no hunk, nor a preview of one.
  const reverted = open && entry.hunk_details.length === 0 && entry.hunks.length === 0;
  const label = reverted ? 'Reverted' : (SETTLED[entry.state] ?? '');
  const undo =
    open && !reverted
      ? `<button type="button" class="ghost" data-undo-file="${index}" data-card="${owner}">Undo</button>`
      : '';
  return (
    `<section class="file-change ${esc(entry.state)}">` +
    `<div class="file-head"><button type="button" class="link" data-open="${esc(entry.path)}">${esc(entry.path)}</button>` +
    `${label ? `<span class="change-state">${label}</span>` : ''}${undo}</div>` +
    (entry.state === 'undone' ? '' : diffTableHtml(entry)) +
    `</section>`
  );
}

/**
 * A turn's work card: a line for each call, then each file it changed.
 * @param {Card | undefined} card
 * @param {number} owner
 */
function cardHtml(card, owner) {
  if (!card || (card.steps.length === 0 && card.files.length === 0)) return '';
  return (
    `<div class="work">${card.steps.map(stepHtml).join('')}` +
    `${card.files.map((entry, index) => fileHtml(entry, owner, index)).join('')}</div>`
  );
}

function workHtml() {
  return cardHtml(state.work, -1);
}

function planHtml() {
  const last = messages().at(-1);
  if (state.model !== 'plan' || state.busy || !last || last.role !== 'assistant' || last.failed) return '';
  return '<p><button type="button" class="primary" id="build-plan">Build this plan</button></p>';
}

// What the thread shows: the message list it was drawn from and one article
// per message drawn so far (in order), then the work card, the calls that
// wait for approval and the Plan button. A streamed piece changes only its own message: that message is
// marked and repainted once per animation frame, however many pieces came.
const drawn = {
  /** @type {Message[] | null} */
  list: null,
  /** @type {HTMLElement[]} */
  articles: [],
  /** @type {WeakMap<Message, { article: HTMLElement, content: string, thinking: string }>} */
  shown: new WeakMap(),
  frame: 0,
};
/** @type {Set<Message>} */
const touched = new Set();

// Within this distance of its end the thread counts as read to the bottom
// and follows what streams in.
const FOLLOW_SLACK = 48;

/** @param {HTMLElement} thread */
function atBottom(thread) {
  return thread.scrollHeight - thread.scrollTop - thread.clientHeight <= FOLLOW_SLACK;
}

/**
 * Marks a message as changed; the next animation frame repaints it.
 * @param {Message} message
 */
function touch(message) {
  touched.add(message);
  if (!drawn.frame) drawn.frame = requestAnimationFrame(paintTouched);
}

/**
 * @param {Message} message
 * @param {number} index
 */
function newArticle(message, index) {
  const template = document.createElement('template');
  template.innerHTML = messageHtml(message, index);
  const article = /** @type {HTMLElement} */ (template.content.firstElementChild);
  highlightWaiting(article);
  drawn.shown.set(message, { article, content: message.content, thinking: message.thinking ?? '' });
  return article;
}

/**
 * Brings a drawn message's article up to date, touching only what changed:
 * its live mark, its thinking and its body.
 * @param {Message} message
 */
function repaint(message) {
  const shown = drawn.shown.get(message);
  if (!shown) return;
  const { article } = shown;
  article.classList.toggle('live', Boolean(message.live));
  article.setAttribute('aria-busy', String(Boolean(message.live)));
  const thinking = message.thinking ?? '';
  if (thinking !== shown.thinking) {
    const thought = article.querySelector('.thinking .thought');
    if (thought) thought.textContent = thinking;
    else article.querySelector('.who').insertAdjacentHTML('afterend', thinkingHtml(message, drawn.list.indexOf(message)));
    shown.thinking = thinking;
  }
  if (message.content !== shown.content) {
    const body = article.querySelector('.body');
    body.innerHTML = bodyHtml(message);
    highlightWaiting(body);
    shown.content = message.content;
  }
}

// The frame's paint of streamed pieces; a message not drawn yet is a change
// of the thread's shape, left to renderMessages.
function paintTouched() {
  drawn.frame = 0;
  const thread = $('thread');
  if ([...touched].some((message) => !drawn.shown.has(message))) {
    renderMessages();
    return;
  }
  const follow = atBottom(thread);
  for (const message of touched) repaint(message);
  touched.clear();
  if (follow) thread.scrollTop = thread.scrollHeight;
}

/**
 * Brings the thread up to date with state.messages. Another chat's list (or
 * a shorter one) is drawn anew; otherwise new messages are appended, marked
 * ones repainted, and the work card and Plan button drawn again, leaving
 * every other article (and a selection in it) as it is. The thread follows
 * to its end when it was there already, or when `follow` asks.
 * @param {boolean} [follow]
 */
export function renderMessages(follow = false) {
  const thread = $('thread');
  if (drawn.frame) cancelAnimationFrame(drawn.frame);
  drawn.frame = 0;
  const list = messages();
  const fresh = drawn.list !== list || drawn.articles.length > list.length;
  follow = follow || fresh || atBottom(thread);
  if (fresh) {
    thread.textContent = '';
    drawn.list = list;
    drawn.articles = [];
    drawn.shown = new WeakMap();
  } else {
    for (const message of touched) repaint(message);
    // The work card, the cards waiting for approval and the Plan button follow the last article.
    let tail = drawn.articles.length ? drawn.articles.at(-1).nextSibling : thread.firstChild;
    while (tail) {
      const next = tail.nextSibling;
      tail.remove();
      tail = next;
    }
  }
  touched.clear();
  const added = document.createDocumentFragment();
  for (let index = drawn.articles.length; index < list.length; index++) {
    const article = newArticle(list[index], index);
    drawn.articles.push(article);
    added.append(article);
  }
  thread.append(added);
  thread.insertAdjacentHTML('beforeend', workHtml() + actions.approvalsHtml() + planHtml());
  if (follow) thread.scrollTop = thread.scrollHeight;
}

/**
 * Copies a code block's text, as it shows, and says so on its button for a moment.
 * @param {HTMLButtonElement} button
 */
async function copyCode(button) {
  const code = button.closest('.code-block')?.querySelector('code')?.textContent ?? '';
  try {
    await navigator.clipboard.writeText(code);
    button.textContent = 'Copied';
  } catch {
    button.textContent = 'Copy failed';
  }
  setTimeout(() => (button.textContent = 'Copy'), COPIED_FOR);
}
const COPIED_FOR = 1500;

/** @param {MouseEvent} event */
function onThreadClick(event) {
  const button = event.target instanceof Element ? event.target.closest('button') : null;
  if (!button) return;
  if (button.dataset.approve) actions.answerApproval(button).then(() => renderMessages());
  else if (button.id === 'build-plan') buildPlan();
  else if (button.dataset.retry !== undefined) retry(Number(button.dataset.retry));
  else if (button.dataset.settings) actions.openSettings(button.dataset.settings);
  else if (button.dataset.resend !== undefined) resend(Number(button.dataset.resend));
  else if (button.classList.contains('code-copy')) copyCode(button);
  else if (button.dataset.hunk !== undefined) revertHunk(Number(button.dataset.checkpoint), Number(button.dataset.hunk));
  else if (button.dataset.undoFile !== undefined) undoFileOf(Number(button.dataset.card), Number(button.dataset.undoFile));
  else if (button.dataset.open) actions.openFile(button.dataset.open);
}

/**
 * While a turn runs, Send is the stop control; the stream goes on to its end.
 * @param {MouseEvent} event
 */
function onSendClick(event) {
  if (!turnRunning) return;
  event.preventDefault();
  if (input('background').checked) api('POST', '/api/jobs/stop', { chat_id: state.chatId });
  else api('POST', '/api/stop');
  stopWaiting();
  setStatus('Stopping…');
}

/** @param {SubmitEvent} event */
function onComposerSubmit(event) {
  event.preventDefault();
  send(textArea('prompt').value);
}

/** @param {KeyboardEvent} event */
function onPromptKey(event) {
  if (event.key !== 'Enter' || event.shiftKey || event.isComposing) return;
  event.preventDefault();
  form('composer').requestSubmit();
}

/**
 * The message a hand-off note carries goes to the agent after all.
 * @param {number} index
 */
function resend(index) {
  const note = messages()[index];
  if (note && note.resend) send(note.resend, { toAgent: true });
}

/**
 * Hands a message to the scaffolder, says so with the choice to send it to
 * the agent instead, and opens what it made.
 * @param {string} text the message as sent
 * @param {Routed} routed
 */
async function buildProject(text, routed) {
  const folder = routed.folder || 'builds/…';
  state.messages.push({ role: 'user', content: text });
  state.messages.push({ role: 'note', content: `Building a new site in ${folder}`, resend: routed.prompt || text });
  state.busy = true;
  textArea('prompt').value = '';
  setStatus('Building the project…');
  renderMessages(true);
  let body;
  try {
    body = await api('POST', '/api/build', { prompt: routed.prompt ?? text });
  } catch {
    body = { ok: false, error: NO_SERVER };
  }
  state.busy = false;
  setStatus('');
  if (body.ok !== true) {
    showFailure(String(body.error || 'The build did not finish.'));
    return;
  }
  state.messages.push({ role: 'assistant', content: String(body.summary ?? '') });
  renderMessages();
  await actions.refreshTree();
  if (body.entry) {
    await actions.openFile(body.entry);
    actions.setPreview(body.entry);
    actions.showStage(window.innerWidth < 980 ? 'preview' : 'split');
  }
}

function buildPlan() {
  const plan = messages().at(-1).content;
  state.model = 'fast';
  markMode();
  send(`Carry out this plan:\n${plan}`);
}

function renderChats() {
  $('chats').innerHTML = state.chats
    .map((chat) => {
      const selected = state.chatId !== 0 && chat.id === state.chatId ? ' selected' : '';
      return `<option value="${esc(chat.id)}"${selected}>${esc(chat.title || 'Chat')}</option>`;
    })
    .join('');
}

/** @param {any} body */
async function showChatReply(body) {
  applyBoot(body);
  await actions.loadApprovals();
  setFolderLabel();
  actions.drawTree();
  renderMessages();
}

// Leaving the chat stops its turn unless that turn runs in the background.
async function stopBeforeLeaving() {
  if (turnRunning && !input('background').checked) await api('POST', '/api/stop');
}

async function openChat() {
  const id = Number(select('chats').value);
  await stopBeforeLeaving();
  await showChatReply(await api('POST', `/api/chats/${id}/open`));
}

async function newChat() {
  await stopBeforeLeaving();
  await showChatReply(await api('POST', '/api/chats', '{}'));
}

async function deleteChat() {
  if (!state.chatId || !confirm('Delete this chat?')) return;
  if (turnRunning) await api('POST', '/api/stop');
  await showChatReply(await api('DELETE', `/api/chats/${Number(state.chatId)}`));
}

/** Every card the page holds: the one in flight and those of the answers. */
function cards() {
  return [state.work, ...messages().flatMap((message) => (message.work ? [message.work] : []))];
}

/**
 * The card's change a checkpoint belongs to.
 * @param {number} checkpoint
 * @returns {{ card: Card, entry: FileEntry } | null}
 */
function findChange(checkpoint) {
  for (const card of cards()) {
    const entry = card.files.find((file) => file.since === checkpoint || file.checkpoints.includes(checkpoint));
    if (entry) return { card, entry };
  }
  return null;
}

/**
 * Draws a card again where it shows: in its answer's article, or at the
 * thread's end while its turn is in flight.
 * @param {Card} card
 */
function redrawCard(card) {
  const index = messages().findIndex((message) => message.work === card);
  const work = index < 0 ? null : drawn.articles[index]?.querySelector('.work');
  if (!work || drawn.list !== messages()) {
    renderMessages();
    return;
  }
  const template = document.createElement('template');
  template.innerHTML = cardHtml(card, index);
  work.replaceWith(template.content);
}

/**
 * Whether the change may replace the file's text in the editor: true unless
 * the file has unsaved edits and the user keeps them.
 * @param {string} path
 * @param {string} action
 */
function mayReplaceEdits(path, action) {
  return !path || !actions.hasUnsavedEdits(path) || confirm(`${path} has unsaved edits. ${action} and lose them?`);
}

/**
 * Where the change now stands, as the server tells it; what shows it follows.
 * @param {FileEntry} entry
 */
async function refreshChange(entry) {
  const body = await api('GET', `/api/change?id=${encodeURIComponent(entry.since)}`);
  if (body.ok !== true) entry.state = 'gone';
  else if (body.state !== 'open') entry.state = String(body.state);
  else takeChange(entry, body);
}

/**
 * A change as the server told it afresh (after a hunk revert or a fetch).
 * @param {FileEntry} entry
 * @param {any} body
 */
function takeChange(entry, body) {
  Object.assign(entry, {
    diff: String(body.diff ?? ''),
    hunks: list(body.hunks),
    hunk_details: list(body.hunk_details),
    version: String(body.version ?? ''),
    state: 'open',
  });
}

/**
 * Shows what a change now is wherever it is drawn, and brings the file's
 * new text into the editor.
 * @param {Card} card
 * @param {FileEntry} entry
 */
async function settled(card, entry) {
  redrawCard(card);
  showReview(state.review);
  await actions.openFile(entry.path, true);
  showEntry(entry);
}

/**
 * Undoes checkpoints in the order given; the header's Undo then names the
 * newest change left.
 * @param {number[]} ids
 * @returns {Promise<string>} the first failure, or nothing
 */
async function undoCheckpoints(ids) {
  let failure = '';
  for (const id of ids) {
    const body = await api('POST', '/api/undo', { id });
    if (body.ok === true) state.lastCheckpoint = Number(body.latest) || 0;
    // A checkpoint undone before (by the header's Undo) has nothing left to do.
    else if (!failure && body.error !== 'Nothing to undo.') failure = String(body.error ?? '');
  }
  return failure;
}

/**
 * Undoes a card's change to one file: each of its checkpoints, newest first.
 * @param {FileEntry} entry
 */
async function undoEntry(entry) {
  const failure = await undoCheckpoints([...entry.checkpoints].reverse());
  entry.state = 'undone';
  return failure;
}

/**
 * The Undo of one file on a card.
 * @param {number} owner
 * @param {number} index
 */
async function undoFileOf(owner, index) {
  const card = owner < 0 ? state.work : messages()[owner]?.work;
  const entry = card?.files[index];
  if (!card || !entry || !mayReplaceEdits(entry.path, 'Undo the change')) return;
  const failure = await undoEntry(entry);
  setStatus(failure || `Undid the change to ${entry.path}`, Boolean(failure));
  await actions.refreshTree();
  await settled(card, entry);
}

// The header's Undo: the chat's newest change still not undone, and what it was.
async function undoLatest() {
  const id = state.lastCheckpoint;
  if (!id) {
    setStatus('Nothing to undo');
    return;
  }
  const found = findChange(id);
  if (found && !mayReplaceEdits(found.entry.path, 'Undo the change')) return;
  const body = await api('POST', '/api/undo', { id });
  if (body.ok !== true) {
    state.lastCheckpoint = 0;
    setStatus(String(body.error || 'Nothing to undo'));
    return;
  }
  state.lastCheckpoint = Number(body.latest) || 0;
  setStatus(`Undid the change to ${body.path}`);
  await actions.refreshTree();
  if (found) {
    await refreshChange(found.entry);
    await settled(found.card, found.entry);
  } else if (body.path) {
    await actions.openFile(body.path, `${body.path} has unsaved edits. Replace them with the undone text?`);
    actions.previewChanged(String(body.path));
  }
}

/**
 * Reverts one hunk of a change. When the file is open in the editor, the
 * server checks that it still holds the version the editor loaded.
 * @param {number} id
 * @param {number} index
 * @param {boolean} [checked]
 */
export async function revertHunk(id, index, checked = true) {
  const found = findChange(id);
  const path = found?.entry.path ?? '';
  if (checked && !mayReplaceEdits(path, 'Revert the hunk')) return;
  /** @type {{ id: number, index: number, version?: string }} */
  const request = { id, index };
  const version = path && checked ? actions.loadedVersion(path) : '';
  if (version) request.version = version;
  const body = await api('POST', '/api/hunk', request);
  if (body.conflict) {
    // The file changed on disk since: the hunks shown may no longer be the
    // file's. Without edits of the user's in the way, the change is told
    // afresh and shown, to be reverted from there; edits made over an older
    // text are shown beside the change on disk, with the choice.
    if (found && !actions.hasUnsavedEdits(path)) {
      await refreshChange(found.entry);
      setStatus(`${path} changed on disk: its change is shown as it is now.`);
      await settled(found.card, found.entry);
      return;
    }
    setStatus(String(body.error), true);
    await actions.openFile(path);
    actions.showConflict(path, String(body.error), 'Revert anyway', () => revertHunk(id, index, false));
    return;
  }
  if (body.ok !== true) {
    setStatus(String(body.error || 'That hunk is already gone.'));
    return;
  }
  setStatus(`Reverted a hunk in ${body.path}`);
  if (!found) {
    await actions.openFile(body.path, true);
    return;
  }
  takeChange(found.entry, body);
  await settled(found.card, found.entry);
}

/**
 * The review bar covers a card's changes still open: "Review 2 files", each
 * file opening with its diff, and Keep all or Reject all. With nothing open
 * it goes.
 * @param {Card | null} card
 */
function showReview(card) {
  state.review = card;
  const open = (card?.files ?? []).filter((entry) => entry.state === 'open' && entry.hunk_details.length > 0);
  $('review').hidden = open.length === 0;
  if (open.length === 0) return;
  $('review-label').textContent = `Review ${open.length} ${open.length === 1 ? 'file' : 'files'}`;
  $('review-files').innerHTML = open
    .map((entry) => `<button type="button" class="link" data-open="${esc(entry.path)}">${esc(entry.path)}</button>`)
    .join('');
}

/** @returns {FileEntry[]} */
function underReview() {
  return (state.review?.files ?? []).filter((entry) => entry.state === 'open');
}

// Keep all: the changes stay, and are no longer offered for review.
async function keepAll() {
  const card = state.review;
  const entries = underReview();
  if (!card || entries.length === 0) return;
  for (const entry of entries) {
    const body = await api('POST', '/api/keep', { id: entry.since });
    entry.state = body.ok === true ? 'kept' : 'gone';
    showEntry(entry);
  }
  setStatus(`Kept the changes to ${entries.length} ${entries.length === 1 ? 'file' : 'files'}`);
  redrawCard(card);
  showReview(card);
}

// Reject all: every change of the turn is undone, newest first.
async function rejectAll() {
  const card = state.review;
  const entries = underReview();
  if (!card || entries.length === 0) return;
  const edited = entries.filter((entry) => actions.hasUnsavedEdits(entry.path)).map((entry) => entry.path);
  if (edited.length && !confirm(`${edited.join(', ')} ${edited.length === 1 ? 'has' : 'have'} unsaved edits. Reject the changes and lose them?`))
    return;
  const failure = await undoCheckpoints(entries.flatMap((entry) => entry.checkpoints).sort((a, b) => b - a));
  for (const entry of entries) entry.state = 'undone';
  setStatus(failure || `Rejected the changes to ${entries.length} ${entries.length === 1 ? 'file' : 'files'}`, Boolean(failure));
  await actions.refreshTree();
  redrawCard(card);
  showReview(card);
  for (const entry of entries) {
    await actions.openFile(entry.path, true);
    showEntry(entry);
  }
}

function attachImage() {
  const file = input('image').files[0];
  if (!file) return;
  if (file.size > IMAGE_LIMIT) {
    setStatus('That image is too large.');
    return;
  }
  const reader = new FileReader();
  reader.onload = () => {
    const url = String(reader.result);
    const comma = url.indexOf(',');
    state.imageData = comma < 0 ? '' : url.slice(comma + 1);
    state.imageMedia = file.type || 'image/png';
    setStatus(`Attached ${file.name}. Claude can see it.`);
  };
  reader.readAsDataURL(file);
}

export function wireChat() {
  for (const button of $('hints').querySelectorAll('button'))
    button.addEventListener('click', () => send(button.dataset.build, { newSite: true }));
  $('new-site').addEventListener('click', () => send(textArea('prompt').value, { newSite: true }));
  $('chats').addEventListener('change', openChat);
  $('new-chat').addEventListener('click', newChat);
  $('delete-chat').addEventListener('click', deleteChat);
  $('undo').addEventListener('click', undoLatest);
  $('thread').addEventListener('click', onThreadClick);
  // A details element's toggle does not bubble: caught on the way down.
  $('thread').addEventListener('toggle', onThinkingToggle, true);
  $('composer').addEventListener('submit', onComposerSubmit);
  $('send').addEventListener('click', onSendClick);
  $('prompt').addEventListener('keydown', onPromptKey);
  $('attach').addEventListener('click', () => input('image').click());
  $('image').addEventListener('change', attachImage);
  $('review-keep').addEventListener('click', keepAll);
  $('review-reject').addEventListener('click', rejectAll);
  $('review-files').addEventListener('click', (event) => {
    const button = event.target instanceof Element ? event.target.closest('button') : null;
    if (button?.dataset.open) actions.openFile(button.dataset.open);
  });
}
