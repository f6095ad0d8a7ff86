// @ts-check
// The cards of calls that wait for the user's word: the exact command, post
// or change, with the answers it may get. The thread draws them after the
// work card; a page opened later, or another chat opened, asks the server for
// the calls still waiting.

import { api } from './api.js';
import { esc, list } from './dom.js';
import { setStatus, state } from './state.js';

/**
 * A call waiting for approval, as its event and GET /api/approvals give it.
 * @typedef {{ id: number, chat_id: number, tool: string, command: string, reason: string, diff: string, commands: boolean }} Approval
 */

/** @type {Approval[]} */
let waiting = [];

/** @param {unknown} value @returns {Approval} */
function approvalOf(value) {
  const item = /** @type {Record<string, unknown>} */ (value ?? {});
  return {
    id: Number(item.id) || 0,
    chat_id: Number(item.chat_id) || 0,
    tool: String(item.tool ?? ''),
    command: String(item.command ?? ''),
    reason: String(item.reason ?? ''),
    diff: String(item.diff ?? ''),
    commands: item.commands === true,
  };
}

/** The calls waiting now, from the server. */
export async function loadApprovals() {
  const body = await api('GET', '/api/approvals');
  waiting = list(body.approvals).map(approvalOf);
}

/**
 * A call that began to wait in the turn this page streams.
 * @param {unknown} event
 */
export function addApproval(event) {
  const approval = approvalOf(event);
  if (!waiting.some((known) => known.id === approval.id)) waiting.push(approval);
}

/** The first two words of a command: what "Always allow" offers. @param {string} command */
function firstWords(command) {
  return command.trim().split(/\s+/).slice(0, 2).join(' ');
}

/** @param {Approval} approval */
function cardHtml(approval) {
  const id = esc(approval.id);
  const what = approval.tool === 'publish' ? 'post' : approval.tool === 'write_file' ? 'change' : 'command';
  const title =
    approval.tool === 'publish'
      ? 'Publish this post?'
      : approval.tool === 'write_file'
        ? `Change ${esc(approval.command)}?`
        : approval.tool === 'extension'
          ? 'Run this extension?'
          : 'Run this command?';
  const reason = approval.reason ? `<p class="who">${esc(approval.reason)}</p>` : '';
  const shown =
    approval.tool === 'write_file'
      ? `<pre class="diff approval-diff">${esc(approval.diff)}</pre>`
      : `<pre class="approval-command">${esc(approval.command)}</pre>`;
  const chat = approval.tool === 'publish' ? 'Allow posts there in this chat' : approval.tool === 'write_file' ? 'Allow changes to it in this chat' : 'Allow this command in this chat';
  const always = approval.commands
    ? `<div class="approval-always"><button type="button" class="ghost" data-approve="always" data-approval="${id}">Always allow commands starting with</button>` +
      `<input type="text" class="approval-prefix" aria-label="Prefix to always allow" data-prefix-of="${id}" value="${esc(firstWords(approval.command))}"></div>`
    : '';
  return (
    `<div class="approval" role="group" aria-label="Waiting for approval" data-approval-card="${id}">` +
    `<b>${title}</b>${reason}${shown}` +
    '<div class="approval-actions">' +
    `<button type="button" class="primary" data-approve="once" data-approval="${id}">${approval.commands ? 'Run once' : `Allow this ${what} once`}</button>` +
    `<button type="button" class="ghost" data-approve="chat" data-approval="${id}">${chat}</button>` +
    `<button type="button" class="ghost danger" data-approve="deny" data-approval="${id}">${approval.commands ? "Don't run" : "Don't allow"}</button>` +
    `</div>${always}</div>`
  );
}

/** The cards of the chat shown now. */
export function approvalsHtml() {
  return waiting
    .filter((approval) => approval.chat_id === state.chatId)
    .map(cardHtml)
    .join('');
}

/**
 * Answers the card a button belongs to; true when the button was one of a card.
 * @param {HTMLButtonElement} button
 */
export async function answerApproval(button) {
  const decision = button.dataset.approve;
  if (!decision) return false;
  const id = Number(button.dataset.approval);
  /** @type {{ id: number, decision: string, prefix?: string }} */
  const body = { id, decision };
  if (decision === 'always') {
    const field = button.closest('.approval')?.querySelector('.approval-prefix');
    body.prefix = field instanceof HTMLInputElement ? field.value : '';
  }
  const reply = await api('POST', '/api/approve', body);
  if (reply.ok === false) {
    // A prefix refused, or a call that waits no more: the server's list is the truth.
    setStatus(String(reply.error), true);
    await loadApprovals();
  } else {
    waiting = waiting.filter((approval) => approval.id !== id);
  }
  return true;
}
