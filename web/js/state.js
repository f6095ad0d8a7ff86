// @ts-check
// What the page knows: one state object, and the header and status line drawn from it.

import { $ } from './dom.js';

export const state = {
  model: 'deep',
  workspace: '',
  tree: [],
  path: '',
  notes: [],
  messages: [],
  chats: [],
  chatId: 0,
  lastCheckpoint: 0,
  connectors: {},
  busy: false,
  work: [],
  imageMedia: '',
  imageData: '',
  markers: [],
  reviewId: 0,
  // The model server: the kinds the dialog offers, the context size of each
  // listed model the server states, and each mode's saved context size.
  presets: [],
  modelContext: {},
  contextTokens: { fast: 0, deep: 0 },
};

// The status line; a failure the user must not miss shows in the danger colour.
export function setStatus(text, failed = false) {
  $('status').textContent = text;
  $('status').classList.toggle('err', failed);
}

export function setFolderLabel() {
  $('folder-label').textContent = state.workspace || 'No folder';
  $('folder-label').title = state.workspace;
}

export function markMode() {
  for (const button of $('modes').querySelectorAll('button')) {
    button.classList.toggle('on', button.dataset.model === state.model);
  }
}
