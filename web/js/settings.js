// @ts-check
// The settings dialog: the model server, each mode's model and limits, what
// the agent may run without asking, the folder and the Claude key. The
// dialog edits a draft: Load models and Test try what it shows without
// saving it, Save stores it all at once, and Cancel or Escape puts back
// what was saved.

import { api, NO_SERVER } from './api.js';
import { $, esc, list, dialog, form, input, select, textArea } from './dom.js';
import { actions } from './events.js';
import { setFolderLabel, state } from './state.js';

const DEFAULT_GATEWAY = 'https://models-gateway.quillmere.dev';
const KEY_SAVED = 'Saved — paste a new key to replace it';
const GATEWAY_KEY_HINT = 'QM_API_TOKEN';
const CLAUDE_KEY_HINT = 'sk-ant-...';
const ADDRESS_HINT = "The server's address, e.g. https://api.example.com/v1";
const REFUSED_PREFIX = /^Failed to deserialize the JSON body into the target type: /;
const MODES = ['fast', 'deep'];

// The number of the latest models list asked for; an older reply is dropped.
let modelsSeq = 0;
// The settings as last saved (a bootstrap reply): what Cancel puts back.
/** @type {import('./state.js').Bootstrap | null} */
let saved = null;

/**
 * Shows the saved settings in the dialog, dropping any draft.
 * @param {import('./state.js').Bootstrap} body
 */
export function fillSettings(body) {
  saved = body;
  input('token').value = '';
  input('claude-key').value = '';
  for (const note of ['models-msg', 'fast-test-msg', 'deep-test-msg']) showNote(note, '');
  $('settings-msg').hidden = true;
  input('gateway').value = body.gateway || DEFAULT_GATEWAY;
  input('workspace').value = state.workspace;
  if (body.claude_model) input('claude-model').value = body.claude_model;
  for (const mode of MODES) {
    input(`${mode}-model`).value = String(body[`${mode}_model`] ?? '');
    input(`${mode}-max`).value = String(body[`${mode}_max_tokens`] ?? '');
    const context = Number(body[`${mode}_context_tokens`]) || 0;
    input(`${mode}-context`).value = context > 0 ? String(context) : '';
  }
  select('tool-format').value = body.tool_format === 'native' ? 'native' : 'text';
  fillApprovals(body);
  showSandbox(body);
  takeSaved(body);
  showPreset(presetFor(input('gateway').value));
}

/** @param {import('./state.js').Bootstrap} body */
function fillApprovals(body) {
  select('approvals').value = body.approvals === 'auto' ? 'auto' : 'ask';
  textArea('allowed-commands').value = String(body.allowed_commands ?? '');
}

// The two containment settings, and what this machine makes of them.
function showSandbox(body) {
  select('sandbox').value = body.sandbox === 'off' ? 'off' : 'on';
  select('sandbox-network').value = body.sandbox_network === 'off' ? 'off' : 'on';
  select('sandbox').disabled = !body.sandbox_available;
  select('sandbox-network').disabled = !body.sandbox_network_available;
  $('sandbox-note').textContent = !body.sandbox_available
    ? 'Commands are not contained on this system: they run as you and reach what you can.'
    : body.sandbox_network_available
      ? 'Contained commands never see the data folder (where the keys live) or ~/.ssh.'
      : 'Contained commands get no network here.';
}

// What a settings reply says that the page keeps beside the dialog's fields.
function takeSaved(body) {
  for (const mode of MODES) state.contextTokens[mode] = Number(body[`${mode}_context_tokens`]) || 0;
  setKeyPlaceholders(body);
}

function setKeyPlaceholders(body) {
  showGatewayKey();
  input('claude-key').placeholder = body.claude_key_set ? KEY_SAVED : CLAUDE_KEY_HINT;
}

/**
 * Whether two addresses are the same once white space and trailing "/" are gone.
 * @param {string} a
 * @param {string} b
 */
function sameAddress(a, b) {
  /** @param {string} text */
  const bare = (text) => text.trim().replace(/\/+$/, '');
  return bare(a) === bare(b);
}

// The saved key is offered only to the address it was saved with.
function showGatewayKey() {
  const kept = Boolean(saved?.token_set) && sameAddress(input('gateway').value, saved?.gateway || DEFAULT_GATEWAY);
  input('token').placeholder = kept ? KEY_SAVED : GATEWAY_KEY_HINT;
}

function onAddressInput() {
  clearTests();
  showGatewayKey();
}

// The preset whose address this is (a trailing slash aside), else Custom.
function presetFor(address) {
  const trimmed = address.trim().replace(/\/+$/, '');
  return state.presets.find((preset) => preset.address && preset.address === trimmed) ?? presetById('custom');
}

function presetById(id) {
  return state.presets.find((preset) => preset.id === id);
}

function showPreset(preset) {
  if (!preset) return;
  select('preset').value = preset.id;
  input('gateway').placeholder = preset.address || ADDRESS_HINT;
  $('preset-note').textContent = preset.key_needed
    ? 'This server needs an API key.'
    : preset.address
      ? 'No key needed: it runs on this PC.'
      : 'Enter the address; add a key if the server asks for one.';
}

// A chosen preset fills the address and each mode's context size where it
// knows them, then lists the models there.
function choosePreset() {
  const preset = presetById(select('preset').value);
  if (!preset) return;
  // An address of the user's own stays for a preset that has none.
  if (preset.address || presetFor(input('gateway').value).id !== 'custom') input('gateway').value = preset.address;
  onAddressInput();
  showPreset(preset);
  if (preset.context > 0) for (const mode of MODES) input(`${mode}-context`).value = String(preset.context);
  if (preset.address) loadModels();
  else input('gateway').focus();
}

function onServerChange() {
  showPreset(presetFor(input('gateway').value));
  loadModels();
}

// A test result speaks of the address and model it tried: it goes when either changes.
function clearTests() {
  for (const mode of MODES) showNote(`${mode}-test-msg`, '');
}

// POST /api/settings: the bootstrap object, or the reason a value was
// refused (a 422 names the key).
async function postSettings(patch) {
  const response = await fetch('/api/settings', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(patch),
  });
  if (response.ok) return { saved: await response.json() };
  const text = (await response.text()).replace(REFUSED_PREFIX, '').trim();
  return { refused: text || `The settings were not saved (${response.status}).` };
}

// The model server the dialog shows, saved or not. The server keeps a saved
// key for the address it was saved with.
function serverDraft() {
  return { gateway: input('gateway').value, token: input('token').value };
}

function showNote(id, text, kind = '') {
  $(id).textContent = text;
  $(id).className = kind || 'who';
}

async function loadModels() {
  modelsSeq += 1;
  const seq = modelsSeq;
  if (!input('gateway').value.trim()) return;
  showNote('models-msg', 'Loading models…');
  let body;
  try {
    body = await api('POST', '/api/models', serverDraft());
  } catch {
    body = { models: [], error: NO_SERVER };
  }
  if (seq !== modelsSeq) return;
  const models = list(body.models).map(String);
  state.modelContext = body.context && typeof body.context === 'object' ? body.context : {};
  $('model-options').innerHTML = models.map((id) => `<option value="${esc(id)}"></option>`).join('');
  if (body.error) showNote('models-msg', String(body.error), 'err');
  else if (models.length === 0) showNote('models-msg', 'The server lists no models.');
  else showNote('models-msg', `${models.length} ${models.length === 1 ? 'model' : 'models'}: ${models.join(', ')}`, 'ok');
}

// A model the list gives a context size for brings that size along; the
// mode's old test result goes.
function onModelPick(event) {
  const mode = event.target.dataset.mode;
  showNote(`${mode}-test-msg`, '');
  const tokens = Number(state.modelContext[event.target.value.trim()]);
  if (tokens > 0) input(`${mode}-context`).value = String(tokens);
}

function modeFields(mode) {
  return {
    [`${mode}_model`]: input(`${mode}-model`).value,
    [`${mode}_max_tokens`]: input(`${mode}-max`).value,
    [`${mode}_context_tokens`]: input(`${mode}-context`).value.trim() || '0',
  };
}

// Asks the server to try the mode's model as the dialog shows it, unsaved.
async function testMode(mode) {
  const note = `${mode}-test-msg`;
  const asked = { mode, ...serverDraft(), model: input(`${mode}-model`).value };
  showNote(note, 'Testing…');
  let body;
  try {
    body = await api('POST', '/api/models/test', asked);
  } catch {
    body = { ok: false, error: NO_SERVER };
  }
  // A result for an address or model the dialog no longer shows is dropped.
  const now = { mode, ...serverDraft(), model: input(`${mode}-model`).value };
  if (now.gateway !== asked.gateway || now.model !== asked.model || !dialog('settings').open) return;
  if (body.ok !== true) {
    showNote(note, String(body.error || 'The test did not finish.'), 'err');
    return;
  }
  const tools = body.tools === true ? 'tool calls work' : 'no tool calls';
  showNote(note, `${body.model} answered in ${Number(body.ms) || 0} ms · ${tools}`, 'ok');
}

/**
 * Opens the dialog on the settings as saved ("Always allow" may have added a
 * prefix since it was filled); `section` names a heading to show first.
 * @param {string} [section]
 */
export async function openSettings(section) {
  fillSettings(await api('GET', '/api/bootstrap'));
  dialog('settings').showModal();
  if (section === 'model-server') {
    $('model-server').scrollIntoView({ block: 'start' });
    input('gateway').focus();
  }
}

// Cancel, Escape or a close of any kind but Save: the draft goes, the saved settings show again.
function onSettingsClose() {
  modelsSeq += 1;
  if (saved) fillSettings(saved);
}

async function saveSettings(event) {
  event.preventDefault();
  // Another folder closes the open files: their unsaved edits go only if the user agrees.
  const folder = state.workspace;
  if (input('workspace').value.trim() !== folder && !actions.mayLeaveFolder()) return;
  const reply = await postSettings({
    gateway: input('gateway').value,
    token: input('token').value,
    model: state.model,
    workspace: input('workspace').value,
    claude_key: input('claude-key').value,
    claude_model: input('claude-model').value,
    ...modeFields('fast'),
    ...modeFields('deep'),
    tool_format: select('tool-format').value,
    approvals: select('approvals').value,
    allowed_commands: textArea('allowed-commands').value,
    sandbox: select('sandbox').value,
    sandbox_network: select('sandbox-network').value,
  });
  if (reply.refused) {
    $('settings-msg').textContent = reply.refused;
    $('settings-msg').hidden = false;
    return;
  }
  const body = reply.saved;
  state.workspace = body.workspace || state.workspace;
  state.tree = list(body.tree);
  fillSettings(body);
  dialog('settings').close();
  setFolderLabel();
  if (state.workspace !== folder) actions.closeAllFiles();
  actions.drawTree();
}

async function openFolder() {
  if (!actions.mayLeaveFolder()) return;
  const folder = state.workspace;
  const body = await api('POST', '/api/folder/pick');
  state.workspace = body.workspace || state.workspace;
  state.tree = list(body.tree);
  setFolderLabel();
  fillSettings(body);
  if (state.workspace !== folder) actions.closeAllFiles();
  actions.drawTree();
}

export function wireSettings() {
  $('open-folder').addEventListener('click', openFolder);
  $('settings-btn').addEventListener('click', () => openSettings());
  form('settings-form').addEventListener('submit', saveSettings);
  $('settings-cancel').addEventListener('click', () => dialog('settings').close());
  dialog('settings').addEventListener('close', onSettingsClose);
  select('preset').addEventListener('change', choosePreset);
  input('gateway').addEventListener('input', onAddressInput);
  input('gateway').addEventListener('change', onServerChange);
  input('token').addEventListener('change', onServerChange);
  $('load-models').addEventListener('click', loadModels);
  for (const mode of MODES) {
    input(`${mode}-model`).addEventListener('input', onModelPick);
    $(`${mode}-test`).addEventListener('click', () => testMode(mode));
  }
}
