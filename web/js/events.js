// @ts-check
// What one view asks of another. The views (chat, editor, panes, tree,
// settings, approvals) never import each other: a view calls an action
// here, and main.js fills each one in with the view that does it. The state
// they share lives in state.js.

/**
 * @typedef {{
 *   openFile: (path: string, replace?: string | boolean) => Promise<boolean>,
 *   openFileAt: (path: string, line: number, column: number) => Promise<boolean>,
 *   mayLeaveFolder: () => boolean,
 *   closeAllFiles: () => void,
 *   loadedVersion: (path: string) => string,
 *   hasUnsavedEdits: (path: string) => boolean,
 *   showConflict: (path: string, text: string, label: string, overwrite: () => Promise<unknown>) => void,
 *   setPreview: (path: string) => void,
 *   showStage: (view: string) => void,
 *   paintMarkers: () => void,
 *   showPane: (name: string) => void,
 *   drawTree: () => void,
 *   refreshTree: () => Promise<void>,
 *   refreshGit: () => Promise<void>,
 *   renderMessages: (follow?: boolean) => void,
 *   send: (text: unknown) => Promise<void>,
 *   loadApprovals: () => Promise<void>,
 *   addApproval: (event: unknown) => void,
 *   answerApproval: (button: HTMLButtonElement) => Promise<boolean>,
 *   approvalsHtml: () => string,
 *   openSettings: (section?: string) => Promise<void>,
 *   revertHunk: (checkpoint: number, index: number) => Promise<void>,
 *   addChange: (change: unknown) => void,
 *   showChanges: (path: string) => void,
 *   previewChanged: (path: string) => void,
 *   focusEditor: () => void,
 *   renderNotes: () => void,
 * }} Actions
 */

/**
 * An action main.js has not filled in yet: calling it is a wiring fault,
 * named as such.
 * @param {string} name
 * @returns {() => never}
 */
function unwired(name) {
  return () => {
    throw new Error(`The page's action ${name} is not wired.`);
  };
}

/** @type {Actions} */
export const actions = {
  openFile: unwired('openFile'),
  openFileAt: unwired('openFileAt'),
  mayLeaveFolder: unwired('mayLeaveFolder'),
  closeAllFiles: unwired('closeAllFiles'),
  loadedVersion: unwired('loadedVersion'),
  hasUnsavedEdits: unwired('hasUnsavedEdits'),
  showConflict: unwired('showConflict'),
  setPreview: unwired('setPreview'),
  showStage: unwired('showStage'),
  paintMarkers: unwired('paintMarkers'),
  showPane: unwired('showPane'),
  drawTree: unwired('drawTree'),
  refreshTree: unwired('refreshTree'),
  refreshGit: unwired('refreshGit'),
  renderMessages: unwired('renderMessages'),
  send: unwired('send'),
  loadApprovals: unwired('loadApprovals'),
  addApproval: unwired('addApproval'),
  answerApproval: unwired('answerApproval'),
  approvalsHtml: unwired('approvalsHtml'),
  openSettings: unwired('openSettings'),
  revertHunk: unwired('revertHunk'),
  addChange: unwired('addChange'),
  showChanges: unwired('showChanges'),
  previewChanged: unwired('previewChanged'),
  focusEditor: unwired('focusEditor'),
  renderNotes: unwired('renderNotes'),
};

/**
 * Fills in the actions a view does; main.js calls this once per view, before
 * anything can ask for them.
 * @param {Partial<Actions>} done
 */
export function provide(done) {
  Object.assign(actions, done);
}
