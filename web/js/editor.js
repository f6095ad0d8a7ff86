// @ts-check
// The editor (CodeMirror, one state per open file), its completion, the
// preview frame and the command runner.

import { api, NO_SERVER } from './api.js';
import { $, esc, form, frame, input, list } from './dom.js';
import { actions } from './events.js';
import { setStatus, state } from './state.js';
import {
  Decoration,
  EditorState,
  EditorView,
  GutterMarker,
  RangeSet,
  StateEffect,
  StateField,
  WidgetType,
  bracketMatching,
  classHighlighter,
  defaultKeymap,
  drawSelection,
  highlightActiveLine,
  highlightActiveLineGutter,
  highlightSelectionMatches,
  highlightSpecialChars,
  history,
  historyKeymap,
  indentOnInput,
  indentUnit,
  keymap,
  languageForPath,
  loadLanguage,
  lineNumberMarkers,
  lineNumbers,
  placeholder,
  search,
  searchKeymap,
  syntaxHighlighting,
} from './vendor.js';

/** @typedef {import('./vendor.js').EditorState} EditorStateType */
/** @typedef {import('./vendor.js').EditorView} EditorViewType */
/** @typedef {EditorStateType['doc']} Doc */

/**
 * What a file that changed on disk under unsaved edits, or an action the
 * server refused for that reason, offers: its sentence, Reload, and a second
 * button (Overwrite for a save) that repeats the action without the check.
 * @typedef {{ text: string, label: string, overwrite: () => Promise<unknown> }} Conflict
 */

/**
 * A file once opened, one tab: its folder and path, its editor state (text,
 * selection, undo history), the text it was read with and the version the
 * server gave that text, the document that is on disk, for the dirty mark,
 * the list of markers its state was last marked from, when it was last shown,
 * and a conflict waiting for the user's word.
 * @typedef {{ folder: string, path: string, state: EditorStateType, read: string, version: string, saved: Doc,
 *   marks?: unknown, seen: number, conflict: Conflict | null }} OpenFile
 */

/**
 * An offer of the completion: its text, shown after `pos`.
 * @typedef {{ pos: number, text: string }} Ghost
 */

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
const PLACEHOLDER = 'Open a file, or ask the command line to build one.';

// Completion on its way: the number of the latest request (a reply to an
// older one is dropped) and the pending debounce timer.
const completion = { seq: 0, timer: 0 };

// The open files, the tabs, in the order they were opened, by folder and
// path: a path of one folder names another file in the next. Past the limit,
// the least recently shown file without unsaved edits is closed.
/** @type {Map<string, OpenFile>} */
const files = new Map();
const KEPT_FILES = 40;
let showings = 0;

// The file whose state the editor shows.
/** @type {OpenFile | null} */
let shown = null;

/** @type {EditorViewType} */
let view;

// The offer on show, as a widget after the caret; any edit or caret move withdraws it.
/** @type {import('./vendor.js').StateEffectType<Ghost | null>} */
const setGhost = StateEffect.define();

class GhostWidget extends WidgetType {
  /** @param {string} text */
  constructor(text) {
    super();
    this.text = text;
  }

  /** @param {GhostWidget} other */
  eq(other) {
    return other.text === this.text;
  }

  toDOM() {
    const span = document.createElement('span');
    span.className = 'cm-ghost';
    span.title = 'Tab to insert, Escape to dismiss';
    span.textContent = this.text;
    return span;
  }
}

const ghostField = StateField.define({
  /** @returns {Ghost | null} */
  create: () => null,
  update(ghost, tr) {
    for (const effect of tr.effects) if (effect.is(setGhost)) return effect.value;
    return tr.docChanged || tr.selection ? null : ghost;
  },
  provide: (field) =>
    EditorView.decorations.from(field, (ghost) =>
      ghost ? Decoration.set([Decoration.widget({ widget: new GhostWidget(ghost.text), side: 1 }).range(ghost.pos)]) : Decoration.none,
    ),
});

// Where the last check found something: the line's number in the danger
// colour for an error or amber for a warning, and the line underlined from
// the item's column with its message on hover. Both move with the text as it
// is edited.
class BadLine extends GutterMarker {
  elementClass = 'bad';
}
class WarnLine extends GutterMarker {
  elementClass = 'warn';
}
const BAD_LINE = new BadLine();
const WARN_LINE = new WarnLine();

/**
 * @typedef {{ gutter: import('./vendor.js').RangeSet<GutterMarker>,
 *   underlines: import('./vendor.js').RangeSet<import('./vendor.js').Decoration> }} CheckMarks
 */

/** @type {import('./vendor.js').StateEffectType<CheckMarks>} */
const setMarkers = StateEffect.define();

const markerField = StateField.define({
  /** @returns {CheckMarks} */
  create: () => ({ gutter: RangeSet.empty, underlines: Decoration.none }),
  update(marks, tr) {
    for (const effect of tr.effects) if (effect.is(setMarkers)) return effect.value;
    if (!tr.docChanged) return marks;
    return { gutter: marks.gutter.map(tr.changes), underlines: marks.underlines.map(tr.changes) };
  },
  provide: (field) => [
    lineNumberMarkers.from(field, (marks) => marks.gutter),
    EditorView.decorations.from(field, (marks) => marks.underlines),
  ],
});

// The agent's change to the file shown, drawn from the server's hunks: the
// lines it added are marked where they stand, the lines it removed show in a
// block above them with the hunk's Revert. The ranges hold only for the text
// they were made for, so any edit of the text takes them down.
/** @typedef {import('./state.js').FileChange} FileChange */
/** @typedef {import('./state.js').HunkLines} HunkLines */

/** @typedef {import('./vendor.js').RangeSet<import('./vendor.js').Decoration>} Marks */

/** @type {import('./vendor.js').StateEffectType<Marks>} */
const setChanges = StateEffect.define();

// A hunk's head (what it did, and Revert) and the lines it removed, as they were.
class HunkWidget extends WidgetType {
  /**
   * @param {number} checkpoint
   * @param {HunkLines} hunk
   * @param {number} count  the number of hunks in the change
   */
  constructor(checkpoint, hunk, count) {
    super();
    this.checkpoint = checkpoint;
    this.hunk = hunk;
    this.count = count;
  }

  /** @param {HunkWidget} other */
  eq(other) {
    return (
      other.checkpoint === this.checkpoint &&
      other.count === this.count &&
      other.hunk.index === this.hunk.index &&
      other.hunk.added.length === this.hunk.added.length &&
      other.hunk.removed.join('\n') === this.hunk.removed.join('\n')
    );
  }

  toDOM() {
    const { index, removed, added } = this.hunk;
    const box = document.createElement('div');
    box.className = 'cm-hunk';
    const head = document.createElement('div');
    head.className = 'cm-hunk-head';
    const label = document.createElement('span');
    const counts = [removed.length && `${removed.length} removed`, added.length && `${added.length} added`].filter(Boolean);
    label.textContent = `Change ${index + 1} of ${this.count}: ${counts.join(', ')}`;
    const revert = document.createElement('button');
    revert.type = 'button';
    revert.className = 'cm-hunk-revert';
    revert.textContent = 'Revert hunk';
    revert.dataset.hunk = String(index);
    revert.addEventListener('click', () => revertFromEditor(this.checkpoint, index));
    head.append(label, revert);
    box.append(head);
    for (const line of removed) {
      const row = document.createElement('div');
      row.className = 'cm-removed';
      row.textContent = line || '\u200b';
      box.append(row);
    }
    return box;
  }

  // The button takes its own clicks; the editor leaves them alone.
  ignoreEvent() {
    return true;
  }
}

// One revert at a time: the hunks are counted again after each, so a second
// click on a stale block would name another hunk.
let reverting = false;

/**
 * @param {number} checkpoint
 * @param {number} index
 */
async function revertFromEditor(checkpoint, index) {
  if (reverting) return;
  reverting = true;
  const buttons = () => view.dom.querySelectorAll('.cm-hunk-revert');
  for (const button of buttons()) button.setAttribute('disabled', '');
  try {
    await actions.revertHunk(checkpoint, index);
  } finally {
    reverting = false;
    for (const button of buttons()) button.removeAttribute('disabled');
  }
}

const ADDED_LINE = Decoration.line({ class: 'cm-added' });

const changesField = StateField.define({
  create: () => Decoration.none,
  update(marks, tr) {
    for (const effect of tr.effects) if (effect.is(setChanges)) return effect.value;
    return tr.docChanged ? Decoration.none : marks;
  },
  provide: (field) => EditorView.decorations.from(field),
});

/**
 * The marks of a change over a text, or none when its ranges do not lie on
 * that text (a line beyond its end, an added line that reads otherwise).
 * @param {Doc} doc
 * @param {FileChange} change
 */
function changeMarks(doc, change) {
  const ranges = [];
  const hunks = list(change.hunks);
  for (const hunk of hunks) {
    const added = list(hunk.added);
    const start = Math.trunc(Number(hunk.new_start));
    if (!(start >= 1 && start + added.length - 1 <= doc.lines && start <= doc.lines + 1)) return Decoration.none;
    const widget = new HunkWidget(change.checkpoint, { ...hunk, removed: list(hunk.removed), added }, hunks.length);
    // A hunk that removes the last lines stands after the text's end.
    if (start > doc.lines) ranges.push(Decoration.widget({ widget, block: true, side: 1 }).range(doc.length));
    else ranges.push(Decoration.widget({ widget, block: true, side: -1 }).range(doc.line(start).from));
    for (let k = 0; k < added.length; k += 1) {
      const line = doc.line(start + k);
      if (line.text !== added[k]) return Decoration.none;
      ranges.push(ADDED_LINE.range(line.from));
    }
  }
  return Decoration.set(ranges, true);
}

// What every file's state is made of; its language comes on top.
const EDITING = [
  lineNumbers(),
  highlightActiveLineGutter(),
  highlightSpecialChars(),
  history(),
  drawSelection(),
  indentOnInput(),
  bracketMatching(),
  highlightActiveLine(),
  highlightSelectionMatches(),
  syntaxHighlighting(classHighlighter),
  search({ top: true }),
  ghostField,
  markerField,
  changesField,
  placeholder(PLACEHOLDER),
  EditorState.tabSize.of(4),
  indentUnit.of('    '),
  EditorView.darkTheme.of(true),
  EditorView.contentAttributes.of({ spellcheck: 'false', 'aria-label': 'Code' }),
  keymap.of([
    { key: 'Tab', run: takeTab },
    { key: 'Escape', run: dismissGhost },
    { key: 'Mod-s', run: () => (saveFile(), true) },
    ...searchKeymap,
    ...historyKeymap,
    ...defaultKeymap,
  ]),
  EditorView.updateListener.of(onUpdate),
  EditorView.domEventHandlers({ click: onEditorClick }),
];

/**
 * @param {string} path
 * @param {string} text
 */
function newState(path, text) {
  return EditorState.create({ doc: text, extensions: [EDITING, languageForPath(path) ?? []] });
}

/**
 * Opens a file in the editor; answers whether it did. A file whose text
 * changed on disk while it has unsaved edits keeps them unless `replace`
 * says otherwise: true replaces them, a question asks the user first.
 * @param {string} path
 * @param {string | boolean} [replace]
 */
export async function openFile(path, replace = false) {
  // The file's language comes in beside it, the first time it is needed.
  const [body] = await Promise.all([api('GET', `/api/file?path=${encodeURIComponent(path)}`), loadLanguage(path)]);
  if (body.error) return false;
  showFile(path, String(body.content ?? ''), String(body.version ?? ''), replace);
  actions.drawTree();
  const page = previewPath(path);
  if (page) setPreview(page);
  return true;
}

/** @param {string} path */
function keyOf(path) {
  return `${state.workspace}\n${path}`;
}

/** @param {OpenFile} open */
function isDirty(open) {
  const doc = open === shown ? view.state.doc : open.state.doc;
  return !doc.eq(open.saved);
}

/**
 * The file's text as on disk now: a fresh state, without the edits and the
 * undo history of the old text.
 * @param {OpenFile} open
 * @param {string} text
 * @param {string} version
 */
function takeDiskText(open, text, version) {
  const fresh = newState(open.path, text);
  Object.assign(open, { state: fresh, read: text, version, saved: fresh.doc, conflict: null });
  open.marks = undefined;
  if (open === shown) {
    view.setState(fresh);
    dropCompletion();
    paint();
    drawChanges();
    open.state = view.state;
  }
}

/**
 * Shows a file read just now. While the file still holds the text it was
 * opened with, its own state comes back, edits and undo history with it. A
 * file changed on disk starts afresh from the new text, unless it has unsaved
 * edits: those are replaced only as `replace` allows (see openFile), and
 * otherwise kept with the version they were made on, the change on disk
 * shown beside them.
 * @param {string} path
 * @param {string} text
 * @param {string} version
 * @param {string | boolean} replace
 */
function showFile(path, text, version, replace) {
  keepState();
  let open = files.get(keyOf(path));
  if (!open) {
    const fresh = newState(path, text);
    open = { folder: state.workspace, path, state: fresh, read: text, version, saved: fresh.doc, seen: 0, conflict: null };
    files.set(keyOf(path), open);
  } else if (open.read !== text) {
    const mayReplace = !isDirty(open) || replace === true || (typeof replace === 'string' && confirm(replace));
    if (mayReplace) takeDiskText(open, text, version);
    else open.conflict = changedOnDisk(open);
  } else {
    // The disk holds what was loaded: nothing is in conflict with it.
    open.conflict = null;
  }
  open.seen = ++showings;
  shown = open;
  forgetOldFiles();
  state.path = path;
  $('editor-path').textContent = path;
  view.setState(open.state);
  // An offer made for the other text no longer fits this one.
  dropCompletion();
  // Markers kept from before have moved with the edits since; a newer check replaces them.
  if (open.marks !== state.markers) paint();
  // The change under review may have come, gone or moved on meanwhile.
  drawChanges();
  markDirty();
}

/**
 * Unsaved edits over a text that changed on disk: Reload takes the disk's,
 * Overwrite saves the edits over it.
 * @param {OpenFile} open
 * @returns {Conflict}
 */
function changedOnDisk(open) {
  return { text: `${open.path} changed on disk since you opened it.`, label: 'Overwrite', overwrite: () => saveFile(true) };
}

function forgetOldFiles() {
  while (files.size > KEPT_FILES) {
    let oldest = null;
    for (const [key, open] of files) {
      if (open === shown || isDirty(open)) continue;
      if (!oldest || open.seen < files.get(oldest).seen) oldest = key;
    }
    if (!oldest) return;
    files.delete(oldest);
  }
}

// Puts the open file's state back in its place, without an offer on show.
function keepState() {
  if (!shown) return;
  if (view.state.field(ghostField)) view.dispatch({ effects: setGhost.of(null) });
  shown.state = view.state;
}

// The file's name and its tab carry a mark while its text differs from the
// one on disk; the tabs and the conflict bar follow the file shown.
function markDirty() {
  $('editor-path').classList.toggle('dirty', Boolean(shown) && isDirty(shown));
  drawTabs();
  drawConflict();
}

/** The open files of this folder, in the order they were opened. */
function tabs() {
  return [...files.values()].filter((open) => open.folder === state.workspace);
}

// The markup the tabs were last drawn from: an edit redraws them only when a mark changes.
let drawnTabs = '';

function drawTabs() {
  const html = tabs()
    .map((open) => {
      const name = open.path.split('/').pop() || open.path;
      const classes = ['tab'];
      if (open === shown) classes.push('on');
      if (isDirty(open)) classes.push('dirty');
      return (
        `<div class="${classes.join(' ')}" role="tab" aria-selected="${open === shown}" title="${esc(open.path)}">` +
        `<button type="button" class="tab-name" data-tab="${esc(open.path)}">${esc(name)}</button>` +
        `<button type="button" class="tab-close" data-close="${esc(open.path)}" aria-label="Close ${esc(name)}">×</button></div>`
      );
    })
    .join('');
  if (html === drawnTabs) return;
  $('tabs').innerHTML = html;
  drawnTabs = html;
}

function drawConflict() {
  const conflict = shown?.conflict;
  $('conflict').hidden = !conflict;
  if (!conflict) return;
  $('conflict-text').textContent = conflict.text;
  $('conflict-overwrite').textContent = conflict.label;
}

/**
 * Closes a tab, asking first when it holds unsaved edits; the tab before it
 * (or after it) is shown in its place.
 * @param {string} path
 */
function closeTab(path) {
  const key = keyOf(path);
  const open = files.get(key);
  if (!open) return;
  if (isDirty(open) && !confirm(`${path} has unsaved edits. Close it and lose them?`)) return;
  const list = tabs();
  const next = list[list.indexOf(open) - 1] ?? list[list.indexOf(open) + 1];
  files.delete(key);
  if (open !== shown) {
    drawTabs();
    return;
  }
  shown = null;
  if (next) openFile(next.path);
  else showNothing();
}

// The empty editor, as before any file was opened.
function showNothing() {
  shown = null;
  state.path = '';
  $('editor-path').textContent = 'No file open';
  view.setState(newState('', ''));
  dropCompletion();
  markDirty();
  actions.drawTree();
}

/** @param {MouseEvent} event */
function onTabClick(event) {
  const button = event.target instanceof Element ? event.target.closest('button') : null;
  if (!button) return;
  if (button.dataset.close !== undefined) closeTab(button.dataset.close);
  else if (button.dataset.tab !== undefined && button.dataset.tab !== state.path) openFile(button.dataset.tab);
}

/**
 * Whether the folder may be left: true when no open file has unsaved edits,
 * or the user agrees to lose them.
 */
export function mayLeaveFolder() {
  const edited = tabs().filter(isDirty).map((open) => open.path);
  if (edited.length === 0) return true;
  return confirm(`Unsaved edits in ${edited.join(', ')} will be lost. Open the other folder anyway?`);
}

/** Closes every open file: the folder they belong to is no longer the one open. */
export function closeAllFiles() {
  files.clear();
  showNothing();
}

/**
 * The version of the file as the editor loaded it, or '' when it is not open.
 * @param {string} path
 */
export function loadedVersion(path) {
  return files.get(keyOf(path))?.version ?? '';
}

/**
 * Whether the file is open with unsaved edits.
 * @param {string} path
 */
export function hasUnsavedEdits(path) {
  const open = files.get(keyOf(path));
  return Boolean(open) && isDirty(open);
}

/**
 * Shows a refusal of the server for a file open in the editor (it changed on
 * disk since it was loaded) with Reload and a button that repeats the action
 * without the check.
 * @param {string} path
 * @param {string} text
 * @param {string} label
 * @param {() => Promise<unknown>} overwrite
 */
export function showConflict(path, text, label, overwrite) {
  const open = files.get(keyOf(path));
  if (!open) return;
  open.conflict = { text, label, overwrite };
  drawConflict();
}

// Reload: the file's text on disk replaces the edits.
async function reloadShown() {
  const open = shown;
  if (!open) return;
  const body = await api('GET', `/api/file?path=${encodeURIComponent(open.path)}`);
  if (body.error) {
    setStatus(`Could not reload ${open.path}: ${body.error}`, true);
    return;
  }
  takeDiskText(open, String(body.content ?? ''), String(body.version ?? ''));
  markDirty();
  setStatus(`Reloaded ${open.path}`);
}

// The second button: the refused action again, without the check.
async function overwriteShown() {
  const conflict = shown?.conflict;
  if (!conflict) return;
  shown.conflict = null;
  drawConflict();
  await conflict.overwrite();
}

// The text in the editor.
export function editorText() {
  return view.state.doc.toString();
}

/**
 * The page a file is previewed on: itself for HTML, its folder's index.html for CSS and scripts.
 * @param {string} path
 */
function previewPath(path) {
  const lower = path.toLowerCase();
  if (lower.endsWith('.html') || lower.endsWith('.htm')) return path;
  if (lower.endsWith('.css') || lower.endsWith('.js')) return path.replace(/[^/]*$/, 'index.html');
  return '';
}

/**
 * Points the frame at a page, without reloading the page it already shows.
 * @param {string} path
 */
export function setPreview(path) {
  const address = `${state.previewBase}${path.split('/').map(encodeURIComponent).join('/')}`;
  $('preview-url').textContent = path;
  const preview = frame('preview');
  if (!preview.src.endsWith(address)) preview.src = address;
}

// A fresh load of the page shown, past any cache.
function reloadPreview() {
  const preview = frame('preview');
  const address = preview.src.split('?')[0];
  if (!address || address.endsWith('/')) return;
  preview.src = `${address}?t=${Date.now()}`;
}

/** @param {string} view */
export function showStage(view) {
  $('editor').dataset.view = view;
  for (const button of $('views').querySelectorAll('button')) button.classList.toggle('on', button.dataset.view === view);
}

// Marks what the last check found in the open file. Markers name their file
// as the check does, and count only for that exact path; an error outranks a
// warning on the same line.
export function paint() {
  if (!view) return;
  if (shown) shown.marks = state.markers;
  const doc = view.state.doc;
  /** @type {Map<number, boolean>} whether each marked line holds an error */
  const lines = new Map();
  const underlines = [];
  for (const marker of list(state.markers)) {
    const line = Number(marker.line);
    if (marker.path !== state.path || !Number.isInteger(line) || line < 1 || line > doc.lines) continue;
    const error = marker.level !== 'warning';
    lines.set(line, lines.get(line) || error);
    const { from, to, length } = doc.line(line);
    const column = Math.max(1, Number(marker.column) || 1);
    const start = from + Math.min(column - 1, Math.max(0, length - 1));
    if (start >= to) continue;
    underlines.push(
      Decoration.mark({
        class: error ? 'cm-check-error' : 'cm-check-warning',
        attributes: { title: `${error ? 'error' : 'warning'}: ${String(marker.message ?? '')}` },
      }).range(start, to),
    );
  }
  const gutter = RangeSet.of(
    [...lines].sort(([a], [b]) => a - b).map(([line, error]) => (error ? BAD_LINE : WARN_LINE).range(doc.line(line).from)),
  );
  view.dispatch({ effects: setMarkers.of({ gutter, underlines: Decoration.set(underlines, true) }) });
}

/**
 * Opens a file with the cursor at a line and column (both from 1), as a
 * check item names them; a place beyond the text goes to its end.
 * @param {string} path
 * @param {number} line
 * @param {number} column
 */
export async function openFileAt(path, line, column) {
  if (!(await openFile(path))) return false;
  const doc = view.state.doc;
  const row = doc.line(Math.min(Math.max(1, Math.trunc(line) || 1), doc.lines));
  const pos = row.from + Math.min(Math.max(1, Math.trunc(column) || 1) - 1, row.length);
  view.dispatch({ selection: { anchor: pos }, effects: EditorView.scrollIntoView(pos, { y: 'center' }) });
  view.focus();
  return true;
}

/**
 * Draws the change under review of the file shown, if its hunks describe the
 * text on show: the version the editor loaded, not edited since. Otherwise
 * the marks go.
 */
function drawChanges() {
  if (!view) return;
  const open = shown;
  const change = open && open.folder === state.workspace ? state.changes[open.path] : undefined;
  const fits = Boolean(change?.version) && change.version === open.version && view.state.doc.eq(open.saved);
  const marks = fits ? changeMarks(view.state.doc, change) : Decoration.none;
  if (marks === Decoration.none && view.state.field(changesField).size === 0) return;
  view.dispatch({ effects: setChanges.of(marks) });
  open.state = view.state;
}

/**
 * Redraws the change under review of `path` when that file is shown; a
 * change no longer under review takes its marks with it.
 * @param {string} path
 */
export function showChanges(path) {
  if (shown && shown.path === path && shown.folder === state.workspace) drawChanges();
}

// What a page may load beside itself: a change to one reloads the page shown.
const PAGE_ASSET = /\.(css|m?js|json|svg|png|jpe?g|gif|webp|ico|woff2?)$/i;

/**
 * A file of the workspace changed: the preview loads again when it shows that
 * page, or when the file is one a page may use (a stylesheet, a script, an
 * image) and the preview shows a page of the workspace.
 * @param {string} path
 */
export function previewChanged(path) {
  const preview = frame('preview');
  const address = preview.getAttribute('src') ?? '';
  if (!address || !state.previewBase) return;
  const shownPath = new URL(address, location.href).pathname;
  const base = new URL(state.previewBase, location.href).pathname;
  if (!shownPath.startsWith(base)) return;
  const page = path.split('/').map(encodeURIComponent).join('/');
  if (shownPath === `${base}${page}` || PAGE_ASSET.test(path)) reloadPreview();
}

/**
 * The name around `index`, if it is at least two characters long.
 * @param {string} text
 * @param {number} index
 */
export function wordAt(text, index) {
  let start = index;
  while (start > 0 && WORD_CHAR.test(text[start - 1])) start -= 1;
  let end = index;
  while (end < text.length && WORD_CHAR.test(text[end])) end += 1;
  const word = text.slice(start, end);
  return Array.from(word).length < 2 ? '' : word;
}

/**
 * What Tab inserts without an offer: a snippet after its keyword, else the
 * rest of the first line that starts with the current line up to the caret.
 * @param {string} text
 * @param {number} caret
 */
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

/**
 * Tab takes the offer on show, else a local insertion; with neither it is
 * left to the browser, which moves the focus on.
 * @param {EditorViewType} target
 */
function takeTab(target) {
  const editor = target.state;
  const { from, to } = editor.selection.main;
  const ghost = editor.field(ghostField);
  let text = ghost ? ghost.text : localInsert(editor.doc.toString(), from);
  if (!text) return false;
  // A snippet's lines start at the indentation of the line it is typed on.
  if (!ghost) text = text.replaceAll('\n', `\n${/^[ \t]*/.exec(editor.doc.lineAt(from).text)?.[0] ?? ''}`);
  target.dispatch({
    changes: { from, to, insert: text },
    selection: { anchor: from + text.length },
    scrollIntoView: true,
    userEvent: 'input.complete',
  });
  return true;
}

/** @param {EditorViewType} target */
function dismissGhost(target) {
  if (!target.state.field(ghostField)) return false;
  target.dispatch({ effects: setGhost.of(null) });
  return true;
}

// Outdates every reply on its way; the offer on show goes with the change that calls this.
function dropCompletion() {
  clearTimeout(completion.timer);
  completion.seq += 1;
}

/**
 * Every edit and caret move withdraws the offer; a pause after an edit of
 * the user's asks for a new one.
 * @param {import('./vendor.js').ViewUpdate} update
 */
function onUpdate(update) {
  if (!update.docChanged && !update.selectionSet) return;
  dropCompletion();
  if (!update.docChanged) return;
  markDirty();
  if (update.transactions.some((tr) => tr.isUserEvent('input.complete'))) return;
  completion.timer = setTimeout(() => requestComplete(false), COMPLETE_DELAY_MS);
}

/** @param {boolean} useModel */
async function requestComplete(useModel) {
  completion.seq += 1;
  const seq = completion.seq;
  const editor = view.state;
  const { from, to } = editor.selection.main;
  const body = await api('POST', '/api/complete', {
    path: state.path || '',
    before: editor.sliceDoc(0, from),
    after: editor.sliceDoc(to),
    model: useModel,
  });
  const text = String(body.insert ?? '');
  if (seq === completion.seq && text) view.dispatch({ effects: setGhost.of({ pos: to, text }) });
}

/**
 * Ctrl- or Cmd-click on a name opens its definition.
 * @param {MouseEvent} event
 * @param {EditorViewType} target
 */
function onEditorClick(event, target) {
  if (!event.ctrlKey && !event.metaKey) return false;
  const pos = target.posAtCoords({ x: event.clientX, y: event.clientY });
  if (pos === null) return false;
  const line = target.state.doc.lineAt(pos);
  const name = wordAt(line.text, pos - line.from);
  if (!name) return false;
  goToDefinition(name);
  return true;
}

// Opens the file that defines a name with the caret at the start of its line, and that line at the top.
/** @param {string} name */
async function goToDefinition(name) {
  const body = await api('GET', `/api/definition?name=${encodeURIComponent(name)}`);
  if (!body.path || !(await openFile(String(body.path)))) return;
  const doc = view.state.doc;
  const line = doc.line(Math.min(doc.lines, Math.max(1, Math.trunc(Number(body.line)) || 1)));
  view.dispatch({ selection: { anchor: line.from }, effects: EditorView.scrollIntoView(line.from, { y: 'start', yMargin: 0 }) });
  view.focus();
}

async function blame() {
  if (!state.path) return;
  actions.showPane('git');
  const body = await api('GET', `/api/git/blame?path=${encodeURIComponent(state.path)}`);
  $('git-out').textContent = String(body.output ?? '');
}

function toggleInline() {
  $('inline').hidden = !$('inline').hidden;
  if (!$('inline').hidden) input('inline-ask').focus();
}

/**
 * Rewrites the selection (or the whole file) by the instruction; the change
 * joins the work card with its checkpoint, like an agent's. The server edits
 * the file as saved, at the version the editor loaded: unsaved edits are
 * replaced only when the user agrees.
 * @param {SubmitEvent} event
 */
async function applyInline(event) {
  event.preventDefault();
  const open = shown;
  if (!open) return;
  if (isDirty(open) && !confirm(`${open.path} has unsaved edits. The inline edit works on the saved file and replaces them. Go on?`))
    return;
  const { from, to } = view.state.selection.main;
  await inlineEdit(open, view.state.sliceDoc(from, to), input('inline-ask').value, true);
}

/**
 * @param {OpenFile} open
 * @param {string} selected
 * @param {string} instruction
 * @param {boolean} checked  whether the server checks the loaded version first
 */
async function inlineEdit(open, selected, instruction, checked) {
  const path = open.path;
  setStatus('Editing…');
  /** @type {Record<string, string>} */
  const request = { path, selected, instruction };
  if (checked && open.version) request.version = open.version;
  const body = await api('POST', '/api/inline', request);
  if (body.conflict) {
    setStatus(String(body.error), true);
    showConflict(path, String(body.error), 'Edit anyway', () => inlineEdit(open, selected, instruction, false));
    return;
  }
  if (body.ok !== true) {
    setStatus(String(body.error || 'The edit did not apply.'));
    return;
  }
  // The new text is the file's on disk: its state starts afresh from it,
  // whether it is shown now or another file was opened meanwhile.
  if (files.get(`${open.folder}\n${path}`) === open) {
    takeDiskText(open, String(body.content ?? ''), String(body.version ?? ''));
    markDirty();
  }
  // The change joins the card and is drawn over the text, like an agent's.
  actions.addChange(body);
  setStatus(`Updated ${body.path}`);
  $('inline').hidden = true;
}

/**
 * Saves the file shown, with the version it was loaded at: a file changed on
 * disk since is not replaced, and the user chooses between Reload and
 * Overwrite, which saves again without the version.
 * @param {boolean} [overwrite]
 */
async function saveFile(overwrite = false) {
  const open = shown;
  if (!open) return;
  const path = open.path;
  // A file of another folder is never saved into the one open now.
  if (open.folder !== state.workspace) {
    setStatus(`${path} was not saved: it belongs to ${open.folder}, not to the folder open now.`, true);
    return;
  }
  const doc = view.state.doc;
  const content = doc.toString();
  /** @type {Record<string, string>} */
  const request = { path, content };
  if (!overwrite && open.version) request.version = open.version;
  let body;
  try {
    body = await api('PUT', '/api/file', request);
  } catch {
    body = { error: NO_SERVER };
  }
  if (body.conflict) {
    open.conflict = changedOnDisk(open);
    drawConflict();
    setStatus(String(body.error), true);
    return;
  }
  if (body.error) {
    setStatus(`Could not save ${path}: ${body.error}`, true);
    return;
  }
  // What is on disk now; the file shown meanwhile may be another.
  open.read = content;
  open.saved = doc;
  open.version = String(body.version ?? '');
  open.conflict = null;
  markDirty();
  setStatus(`Saved ${path}`);
}

/** @param {any} body */
function runFailed(body) {
  const output = String(body.output ?? '');
  return body.ok === false || (output !== '' && !output.includes('(exit 0)'));
}

/** @param {SubmitEvent} event */
async function runCommand(event) {
  event.preventDefault();
  const command = input('command').value.trim();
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
  await actions.refreshGit();
}

// Hands the failed command and the start of its output to the chat.
function fixRun() {
  const command = input('command').value.trim();
  const output = Array.from($('run-out').textContent).slice(0, 1500).join('');
  actions.send(`The command \`${command}\` failed in this folder.\n${output}\nFix the project so the command succeeds.`);
}

export function wireEditor() {
  view = new EditorView({ state: newState('', ''), parent: $('code') });
  $('blame-btn').addEventListener('click', blame);
  $('inline-btn').addEventListener('click', toggleInline);
  form('inline').addEventListener('submit', applyInline);
  $('save-file').addEventListener('click', () => saveFile());
  $('tabs').addEventListener('click', onTabClick);
  $('conflict-reload').addEventListener('click', reloadShown);
  $('conflict-overwrite').addEventListener('click', overwriteShown);
  $('preview-reload').addEventListener('click', reloadPreview);
  form('runner').addEventListener('submit', runCommand);
  $('fix-run').addEventListener('click', fixRun);
}

// The keyboard goes on in the editor.
export function focusEditor() {
  view.focus();
}
