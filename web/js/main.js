// @ts-check
// The page's entry: fills in the actions one view asks of another, wires
// every control, paints the empty editor and loads the studio's state. Only
// this module imports the views.

import { api, NO_SERVER } from './api.js';
import { addApproval, answerApproval, approvalsHtml, loadApprovals } from './approvals.js';
import { addChange, applyBoot, renderMessages, revertHunk, send, wireChat } from './chat.js';
import { $, esc, list } from './dom.js';
import {
  closeAllFiles,
  hasUnsavedEdits,
  loadedVersion,
  mayLeaveFolder,
  openFile,
  openFileAt,
  paint,
  previewChanged,
  focusEditor,
  setPreview,
  showChanges,
  showConflict,
  showStage,
  wireEditor,
} from './editor.js';
import { provide } from './events.js';
import { refreshGit, renderConnectors, renderNotes, showPane, wirePanes } from './panes.js';
import { fillSettings, openSettings, wireSettings } from './settings.js';
import { markMode, setFolderLabel, setStatus, state } from './state.js';
import { drawTree, findFile, refreshTree, wireTree } from './tree.js';

async function boot() {
  const [body, presets] = await Promise.all([
    api('GET', '/api/bootstrap'),
    api('GET', '/api/models/presets'),
    loadApprovals(),
  ]);
  state.presets = list(presets.presets);
  $('preset').innerHTML = state.presets
    .map((preset) => `<option value="${esc(preset.id)}">${esc(preset.label)}</option>`)
    .join('');
  applyBoot(body);
  const first = findFile(state.tree);
  if (first) openFile(first);
  setFolderLabel();
  fillSettings(body);
  markMode();
  drawTree();
  renderMessages();
  renderNotes();
  renderConnectors();
}

function wire() {
  wireSettings();
  for (const button of $('modes').querySelectorAll('button')) {
    button.addEventListener('click', () => {
      state.model = button.dataset.model;
      markMode();
      renderMessages();
    });
  }
  for (const button of $('nav').querySelectorAll('button')) button.addEventListener('click', () => showPane(button.dataset.pane));
  for (const button of $('views').querySelectorAll('button')) button.addEventListener('click', () => showStage(button.dataset.view));
  wireChat();
  wireTree();
  // Requests that fail outside a turn or a build (the server gone, a reply
  // that is not JSON) show in the status line.
  window.addEventListener('unhandledrejection', () => setStatus(NO_SERVER));
}

// Whatever redraws the tree because files may have changed on disk (a turn's
// end, Undo, a build, a reverted hunk) rereads the Git pane too.
async function refreshFiles() {
  await refreshTree();
  await refreshGit();
}

provide({
  openFile,
  openFileAt,
  mayLeaveFolder,
  closeAllFiles,
  loadedVersion,
  hasUnsavedEdits,
  showConflict,
  setPreview,
  showStage,
  paintMarkers: paint,
  showPane,
  drawTree,
  refreshTree: refreshFiles,
  refreshGit,
  renderMessages,
  send,
  loadApprovals,
  addApproval,
  answerApproval,
  approvalsHtml,
  openSettings,
  revertHunk,
  addChange,
  showChanges,
  previewChanged,
  focusEditor,
  renderNotes,
});
wire();
wireEditor();
wirePanes();
paint();
boot();
