// @ts-check
// Side panes: memory, links, git, checks, rules and jobs.

import { api } from './api.js';
import { $, esc, list, form, input, textArea } from './dom.js';
import { actions } from './events.js';
import { setStatus, state } from './state.js';

const PANES = { files: 'tree', memory: 'memory', connectors: 'connectors', git: 'git', checks: 'checks', rules: 'rules', jobs: 'jobs' };

// Side panes: one shown at a time; Memory and Links hide the editor column.
export function showPane(name) {
  for (const button of $('nav').querySelectorAll('button')) button.classList.toggle('on', button.dataset.pane === name);
  for (const [pane, id] of Object.entries(PANES)) $(id).hidden = pane !== name;
  const withoutEditor = name === 'memory' || name === 'connectors';
  $('editor').hidden = withoutEditor;
  $('shell').classList.toggle('no-editor', withoutEditor);
  if (name === 'git') loadGit();
  else if (name === 'rules') loadRules();
  else if (name === 'checks') loadIndex();
  else if (name === 'jobs') loadJobs();
}

// One card per row: the credential as a password field, and maybe one more
// setting. The Reddit account password is a secret too, so it is never shown.
const CONNECTORS = [
  { title: 'GitHub', key: 'github', secret: ['github_token', 'Personal access token'], plain: ['github_repo', 'owner/repo'] },
  { title: 'X / Twitter', key: 'x', secret: ['x_token', 'User token with tweet.write'] },
  { title: 'LinkedIn', key: 'linkedin', secret: ['linkedin_token', 'Access token'], plain: ['linkedin_author', 'urn:li:person:…'] },
  { title: 'Hashnode', key: 'hashnode', secret: ['hashnode_token', 'API token'], plain: ['hashnode_publication', 'Publication id'] },
  { title: 'Dev.to', key: 'devto', secret: ['devto_key', 'API key'] },
  { title: 'Reddit', key: 'reddit', secret: ['reddit_client_id', 'Script app client id'], plain: ['reddit_username', 'Username'] },
  { title: 'Reddit secret', key: 'reddit', secret: ['reddit_client_secret', 'Client secret'], second: ['reddit_password', 'Password'] },
  { title: 'Telegram', key: 'telegram', secret: ['telegram_token', 'Bot token'], plain: ['telegram_chat', 'Chat id'] },
  { title: 'Discord', key: 'discord', secret: ['discord_webhook', 'Webhook URL'] },
  { title: 'Mastodon', key: 'mastodon', secret: ['mastodon_token', 'Access token'], plain: ['mastodon_instance', 'mastodon.social'] },
];

const JOB_REFRESH_MS = 3000;

export function renderNotes() {
  const notes = list(state.notes);
  $('note-list').innerHTML =
    notes.length === 0
      ? '<p class="who">No notes yet.</p>'
      : notes
          .map(
            (note) =>
              `<div class="card"><b>${esc(note.title || 'Note')}</b><p>${esc(note.body)}</p>` +
              `<button type="button" class="ghost" data-note="${esc(note.id)}">Delete</button></div>`,
          )
          .join('');
}

async function saveNote(event) {
  event.preventDefault();
  const body = await api('POST', '/api/notes', { title: input('note-title').value, body: textArea('note-body').value });
  state.notes = list(body.notes);
  input('note-title').value = '';
  textArea('note-body').value = '';
  renderNotes();
}

async function deleteNote(id) {
  const body = await api('DELETE', `/api/notes/${encodeURIComponent(id)}`);
  state.notes = list(body.notes);
  renderNotes();
}

function connectorField([key, label], type, value) {
  return (
    `<label>${esc(label)}<input type="${type}" data-key="${esc(key)}" placeholder="${esc(label)}" ` +
    `value="${esc(value)}" autocomplete="off"></label>`
  );
}

function connectorCard(row) {
  let html = `<div class="card"><b>${esc(row.title)}</b>`;
  if (state.connectors[row.key] === true) html += '<span class="ok">saved</span>';
  html += connectorField(row.secret, 'password', '');
  if (row.second) html += connectorField(row.second, 'password', '');
  if (row.plain) html += connectorField(row.plain, 'text', state.connectors[row.plain[0]] ?? '');
  return `${html}<button type="button" class="ghost" data-test="${esc(row.key)}">Test</button></div>`;
}

export function renderConnectors() {
  form('connector-form').innerHTML =
    CONNECTORS.map(connectorCard).join('') + '<button type="submit" class="primary">Save connectors</button>';
}

// Sends every field that holds something; empty fields keep what the server has.
async function saveConnectors() {
  const patch = {};
  const fields = /** @type {NodeListOf<HTMLInputElement>} */ (form('connector-form').querySelectorAll('input[data-key]'));
  for (const field of fields) {
    const value = field.value.trim();
    if (value) patch[field.dataset.key] = value;
  }
  const body = await api('PUT', '/api/connectors', patch);
  state.connectors = body && typeof body === 'object' ? body : {};
  for (const field of fields) if (field.type === 'password') field.value = '';
}

function showConnectorMessage(text, ok) {
  $('connector-msg').textContent = text;
  $('connector-msg').className = ok ? 'ok' : 'err';
}

async function onConnectorSubmit(event) {
  event.preventDefault();
  await saveConnectors();
  showConnectorMessage('Connectors saved on this PC.', true);
  renderConnectors();
}

async function testConnector(platform) {
  await saveConnectors();
  const body = await api('POST', '/api/connectors/test', { platform });
  showConnectorMessage(String(body.message ?? ''), body.ok === true);
}

function lineHtml(text) {
  return `<p>${esc(text)}</p>`;
}

// The user's own ticks in the commit list, by path, kept across redraws until
// the next commit; a file not ticked or unticked yet is ticked unless git
// does not track it (an untracked notes file stays out of a commit).
/** @type {Map<string, boolean>} */
const ticks = new Map();

/** @param {{ path: string, status: string }} file */
function isTicked(file) {
  return ticks.get(file.path) ?? file.status !== '??';
}

/** @param {{ path: string, status: string }} file */
function gitFileHtml(file) {
  const label = `${file.status} ${file.path}`;
  return (
    `<div class="git-file"><input type="checkbox" data-tick="${esc(file.path)}" aria-label="Commit ${esc(file.path)}"` +
    `${isTicked(file) ? ' checked' : ''}>` +
    `<button type="button" class="file" data-diff="${esc(file.path)}" title="Show the changes of ${esc(file.path)}">` +
    `${esc(label)}</button></div>`
  );
}

async function loadGit() {
  const status = await api('GET', '/api/git');
  if (status.ok !== true) {
    $('git-branch').textContent = String(status.error || 'Git is not available in this folder.');
    $('git-files').innerHTML = '';
    $('git-log').innerHTML = '';
    return;
  }
  $('git-branch').textContent = String(status.branch || 'This folder');
  const log = await api('GET', '/api/git/log');
  $('git-log').innerHTML = list(log.entries).map(lineHtml).join('');
  const files = list(status.files);
  $('git-files').innerHTML = files.length === 0 ? '<p class="who">Nothing to commit.</p>' : files.map(gitFileHtml).join('');
}

// Rereads the Git pane when it is shown: after a command, a turn that
// changed files, or anything else that may have changed the folder.
export async function refreshGit() {
  if (!$('git').hidden) await loadGit();
}

// The class of each line of a unified diff: the header of each file (up to
// its first hunk) is dimmed, hunk heads, additions and deletions are coloured.
/** @param {string[]} lines */
function diffClasses(lines) {
  let header = false;
  return lines.map((line) => {
    if (line.startsWith('diff ')) header = true;
    else if (line.startsWith('@@')) header = false;
    if (header) return 'meta';
    if (line.startsWith('@@')) return 'hunk';
    if (line.startsWith('+')) return 'add';
    if (line.startsWith('-')) return 'del';
    return '';
  });
}

/** @param {string} path */
async function showDiff(path) {
  const body = await api('GET', `/api/git/diff?path=${encodeURIComponent(path)}`);
  $('git-diff-box').hidden = false;
  $('git-diff-path').textContent = path;
  const shown = $('git-diff');
  if (body.ok !== true) {
    shown.textContent = String(body.error ?? '');
    return;
  }
  const diff = String(body.diff ?? '');
  if (!diff) {
    shown.textContent = 'No changes since the last commit.';
    return;
  }
  // A folder git does not track yet is listed by its files.
  const lines = diff.replace(/\n$/, '').split('\n');
  const folder = body.untracked === true && !diff.startsWith('diff ');
  const classes = diffClasses(lines);
  shown.innerHTML = lines.map((line, at) => `<span class="${folder ? 'add' : classes[at]}">${esc(line)}</span>`).join('\n');
  // In a short pane the diff would open below the fold.
  $('git-diff-box').scrollIntoView({ block: 'nearest' });
}

// Git's own "(exit 0)" says nothing the user needs; a failure keeps its code.
/** @param {string} output */
function withoutSuccessCodes(output) {
  return output
    .split('\n')
    .filter((line) => line !== '(exit 0)')
    .join('\n')
    .trim();
}

function showGitOutput(body) {
  $('git-out').textContent = withoutSuccessCodes(String(body.output ?? ''));
}

// Commits the ticked files; with no changed files listed, git says there is
// nothing to commit.
async function commit(event) {
  event.preventDefault();
  const boxes = /** @type {NodeListOf<HTMLInputElement>} */ ($('git-files').querySelectorAll('input[data-tick]'));
  /** @type {{ message: string, paths?: string[] }} */
  const request = { message: input('commit-message').value };
  if (boxes.length > 0) request.paths = Array.from(boxes).filter((box) => box.checked).map((box) => String(box.dataset.tick));
  const body = await api('POST', '/api/git/commit', request);
  showGitOutput(body);
  if (body.ok === true && String(body.output ?? '').endsWith('(exit 0)')) {
    input('commit-message').value = '';
    ticks.clear();
    $('git-diff-box').hidden = true;
  }
  await loadGit();
}

async function push() {
  $('git-out').textContent = 'Pushing…';
  showGitOutput(await api('POST', '/api/git/push'));
}

async function openPullRequest(event) {
  event.preventDefault();
  $('git-out').textContent = 'Opening the pull request…';
  showGitOutput(await api('POST', '/api/git/pr', { title: input('pr-title').value, body: textArea('pr-body').value }));
}

function fileButton(path, label) {
  return `<button type="button" class="file" data-path="${esc(path)}">${esc(label)}</button>`;
}

async function loadIndex() {
  const body = await api('GET', '/api/index');
  $('diag-list').innerHTML =
    `<p class="who">${Number(body.count) || 0} symbols</p>` +
    list(body.symbols)
      .map((symbol) => fileButton(symbol.path, `${symbol.path}:${symbol.line} ${symbol.name}`))
      .join('');
}

/**
 * A check item: it opens its file at the line and column it names.
 * @param {import('./state.js').Marker} item
 */
function checkItem(item) {
  const level = item.level === 'warning' ? 'warning' : 'error';
  const place = `${item.path}:${item.line}${item.column ? `:${item.column}` : ''}`;
  return (
    `<button type="button" class="file ${level}" data-path="${esc(item.path)}" data-line="${Number(item.line) || 1}" ` +
    `data-column="${Number(item.column) || 1}"><b>${level}</b> ${esc(place)} ${esc(item.message)}</button>`
  );
}

// Runs the check; its items become the editor's markers. The old markers go
// as it starts: they may point at lines that have changed since.
async function runCheck() {
  $('diag-out').textContent = 'Checking…';
  $('diag-list').innerHTML = '';
  state.markers = [];
  actions.paintMarkers();
  const body = await api('GET', '/api/diagnostics');
  /** @type {import('./state.js').Marker[]} */
  const items = list(body.items).map((item) => ({
    path: String(item.path ?? ''),
    line: Number(item.line) || 1,
    column: Number(item.column) || 0,
    level: item.level === 'warning' ? 'warning' : 'error',
    message: String(item.message ?? ''),
  }));
  $('diag-list').innerHTML =
    items.length === 0 ? '<p class="who">No diagnostics.</p>' : items.map(checkItem).join('');
  state.markers = items;
  $('diag-out').textContent = String(body.output ?? '');
  actions.paintMarkers();
}

// The command itself is always shown: a description is the repository's
// word, and "Format code" may label anything.
function extensionCard(extension) {
  const description = extension.description ? `<p>${esc(extension.description)}</p>` : '';
  return (
    `<div class="card"><b>${esc(extension.name)}</b>${description}` +
    `<code class="command" title="The command this runs">${esc(extension.command)}</code>` +
    `<button type="button" class="ghost" data-extension="${esc(extension.name)}">Run</button></div>`
  );
}

async function loadRules() {
  const rules = await api('GET', '/api/rules');
  textArea('rules-text').value = String(rules.content ?? '');
  $('rules-file').textContent = String(rules.path || 'QUILLMERE.md');
  const body = await api('GET', '/api/extensions');
  const extensions = list(body.extensions);
  $('extension-list').innerHTML =
    extensions.length === 0
      ? '<p class="who">No extensions yet. Add .quillmere/extensions.json.</p>'
      : extensions.map(extensionCard).join('');
}

async function runExtension(name) {
  const body = await api('POST', '/api/extensions/run', { name });
  $('extension-out').textContent = String(body.output ?? '');
}

async function saveRules() {
  const body = await api('PUT', '/api/rules', { content: textArea('rules-text').value });
  if (body.ok === true) setStatus(`Saved ${body.path}`);
  else setStatus(String(body.error || 'Could not save rules.'), true);
  await actions.refreshTree();
}

function jobCard(job) {
  const kind = job.background ? 'Background' : 'Foreground';
  return (
    `<div class="card"><b>${esc(job.label)}</b><p>${esc(job.status)}</p>` +
    `<p class="who">${kind}${job.running ? ' · running' : ''}</p>` +
    `<button type="button" class="ghost" data-chat="${esc(job.chat_id)}">Stop</button></div>`
  );
}

async function loadJobs() {
  const body = await api('GET', '/api/jobs');
  const jobs = list(body.jobs);
  $('job-list').innerHTML = jobs.length === 0 ? '<p class="who">No jobs yet.</p>' : jobs.map(jobCard).join('');
}

async function stopJob(chatId) {
  await api('POST', '/api/jobs/stop', { chat_id: Number(chatId) });
  await loadJobs();
}

// Clicks on the buttons of a list that is redrawn: one handler on the list.
function onListButton(id, attribute, handle) {
  $(id).addEventListener('click', (event) => {
    const button = /** @type {Element} */ (event.target).closest(`button[${attribute}]`);
    if (button) handle(button.getAttribute(attribute));
  });
}

export function wirePanes() {
  form('note-form').addEventListener('submit', saveNote);
  onListButton('note-list', 'data-note', deleteNote);
  form('connector-form').addEventListener('submit', onConnectorSubmit);
  onListButton('connector-form', 'data-test', testConnector);
  form('commit-form').addEventListener('submit', commit);
  onListButton('git-files', 'data-diff', showDiff);
  $('git-files').addEventListener('change', (event) => {
    const box = /** @type {HTMLInputElement} */ (event.target);
    if (box.dataset.tick !== undefined) ticks.set(box.dataset.tick, box.checked);
  });
  $('git-diff-close').addEventListener('click', () => {
    $('git-diff-box').hidden = true;
  });
  $('git-push').addEventListener('click', push);
  form('pr-form').addEventListener('submit', openPullRequest);
  $('run-check').addEventListener('click', runCheck);
  $('run-index').addEventListener('click', loadIndex);
  // A check item or a symbol: its file, at the place it names.
  $('diag-list').addEventListener('click', (event) => {
    const button = /** @type {Element} */ (event.target).closest('button[data-path]');
    if (!(button instanceof HTMLElement)) return;
    const { path = '', line, column } = button.dataset;
    if (line) actions.openFileAt(path, Number(line), Number(column) || 1);
    else actions.openFile(path);
  });
  $('save-rules').addEventListener('click', saveRules);
  onListButton('extension-list', 'data-extension', runExtension);
  onListButton('job-list', 'data-chat', stopJob);
  // One timer from load; it asks for the jobs only while their pane is shown.
  setInterval(() => {
    if (!$('jobs').hidden) loadJobs();
  }, JOB_REFRESH_MS);
}
