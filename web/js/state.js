// @ts-check
// What the page knows: one state object, and the header and status line drawn from it.

import { $ } from './dom.js';

/**
 * One entry of the workspace tree.
 * @typedef {{ name: string, path: string, dir: boolean, children: TreeNode[] }} TreeNode
 */

/**
 * A stored message of the current chat, as the server lists it.
 * @typedef {{ id: number, role: 'user' | 'assistant' | string, content: string, created_at: string }} StoredMessage
 */

/** @typedef {{ id: number, title: string, created_at: string }} ChatSummary */

/**
 * An item of the check: where the compiler points, and what it says there.
 * @typedef {{ path: string, line: number, column: number, level: 'error' | 'warning', message: string }} Marker
 */

/**
 * One changed region of a file as the server describes it: where it starts
 * in the text before and after the change (1-based; for a region that only
 * removes or only adds, the line it stands before), the lines it removed and
 * added, and up to two unchanged lines on either side.
 * @typedef {{ index: number, old_start: number, new_start: number, removed: string[], added: string[],
 *   context_before: string[], context_after: string[] }} HunkLines
 */

/**
 * One line of a work card: what a call did. A `pending` one is a call the
 * model is still writing, shown as its `line`.
 * @typedef {{ action: string, path: string, detail: string, pending?: boolean, line?: string }} Step
 */

/**
 * A file a turn changed, once however often it was written: the checkpoint
 * its hunks revert against (`since`, the turn's first of the file), every
 * checkpoint of the file oldest first, the summary, the hunks, the version
 * of the text they describe, and where review left it: "open", "kept",
 * "undone" or "gone".
 * @typedef {{ path: string, since: number, checkpoints: number[], diff: string, hunks: string[],
 *   hunk_details: HunkLines[], version: string, state: string }} FileEntry
 */

/**
 * What a turn did: its lines, then each file it changed.
 * @typedef {{ steps: Step[], files: FileEntry[] }} Card
 */

/**
 * The agent's change to a file that is still open for review: the checkpoint
 * its hunks revert against, the version of the text they describe, and the
 * hunks. The editor draws them only over that very text.
 * @typedef {{ checkpoint: number, version: string, hunks: HunkLines[] }} FileChange
 */

/**
 * What GET /api/bootstrap answers: the settings (never a key, only whether
 * one is set), the workspace with its tree, the notes, the current chat with
 * its messages, the last undo checkpoint and the connectors' state.
 * @typedef {{
 *   gateway: string,
 *   token_set: boolean,
 *   model: 'fast' | 'deep' | 'claude' | string,
 *   workspace: string,
 *   preview_base: string,
 *   tree: TreeNode[],
 *   notes: object[],
 *   messages: StoredMessage[],
 *   chats: ChatSummary[],
 *   chat_id: number,
 *   checkpoint: number | null,
 *   connectors: Record<string, unknown>,
 *   claude_key_set: boolean,
 *   claude_model: string,
 *   fast_model: string,
 *   deep_model: string,
 *   fast_max_tokens: number,
 *   deep_max_tokens: number,
 *   fast_context_tokens: number,
 *   deep_context_tokens: number,
 *   first_byte_seconds: number,
 *   tool_format: 'text' | 'native',
 *   approvals: 'ask' | 'auto',
 *   allowed_commands: string,
 *   sandbox: 'on' | 'off',
 *   sandbox_network: 'on' | 'off',
 *   sandbox_available: boolean,
 *   sandbox_network_available: boolean,
 * }} Bootstrap
 */

export const state = {
  model: 'deep',
  workspace: '',
  // Where the server previews the workspace's files: "/preview/<token>/",
  // a path made at each start that no other site knows.
  previewBase: '',
  /** @type {TreeNode[]} */
  tree: [],
  path: '',
  notes: [],
  messages: [],
  /** @type {ChatSummary[]} */
  chats: [],
  chatId: 0,
  lastCheckpoint: 0,
  connectors: {},
  busy: false,
  // The card of the turn in flight, and of inline edits made since.
  /** @type {Card} */
  work: { steps: [], files: [] },
  // The card the review bar covers.
  /** @type {Card | null} */
  review: null,
  // The changes under review, by path in the folder open now.
  /** @type {Record<string, FileChange>} */
  changes: {},
  imageMedia: '',
  imageData: '',
  // What the last check found, errors first.
  /** @type {Marker[]} */
  markers: [],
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
