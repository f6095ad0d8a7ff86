// @ts-check
// The files pane: the workspace tree, its filter, and the file to open first.

import { api } from './api.js';
import { $, esc, list, input } from './dom.js';
import { actions } from './events.js';
import { setFolderLabel, state } from './state.js';

// The file to open first: an index.html in a folder, then one at the root,
// then the first file that is not one of the workspace's own notes.
export function findFile(tree) {
  const paths = [];
  const walk = (nodes) => {
    for (const node of list(nodes)) {
      if (node.dir) walk(node.children);
      else paths.push(String(node.path));
    }
  };
  walk(tree);
  const lower = paths.map((path) => path.toLowerCase());
  const pick = (test) => {
    const index = lower.findIndex(test);
    return index < 0 ? undefined : paths[index];
  };
  const ownNotes = ['hello.txt', 'readme.md', 'quillmere.md'];
  return (
    pick((path) => path.endsWith('/index.html')) ??
    pick((path) => path === 'index.html') ??
    pick((path) => !ownNotes.includes(path.split('/').pop())) ??
    paths[0] ??
    ''
  );
}

export async function refreshTree() {
  const body = await api('GET', '/api/tree');
  state.tree = list(body.tree);
  state.workspace = body.workspace || state.workspace;
  setFolderLabel();
  drawTree();
}

function renderTree(nodes, depth) {
  return list(nodes)
    .map((node) => {
      const classes = ['file'];
      if (node.dir) classes.push('dir');
      if (!node.dir && node.path === state.path) classes.push('on');
      const label = node.dir ? `▸ ${esc(node.name)}` : esc(node.name);
      const button =
        `<button type="button" class="${classes.join(' ')}" style="padding-left:${8 + 12 * depth}px" ` +
        `data-path="${esc(node.path)}" data-dir="${node.dir ? 'true' : 'false'}">${label}</button>`;
      return node.dir ? button + renderTree(node.children, depth + 1) : button;
    })
    .join('');
}

// Files whose name or path holds the text, and folders that hold such a
// file or carry the text in their own name (with only the kept children).
function keptNodes(nodes, needle) {
  const kept = [];
  for (const node of list(nodes)) {
    const name = String(node.name).toLowerCase();
    if (node.dir) {
      const children = keptNodes(node.children, needle);
      if (children.length > 0 || name.includes(needle)) kept.push({ ...node, children });
    } else if (name.includes(needle) || String(node.path).toLowerCase().includes(needle)) {
      kept.push(node);
    }
  }
  return kept;
}

function visibleTree() {
  const needle = input('filter').value.trim().toLowerCase();
  return needle ? keptNodes(state.tree, needle) : state.tree;
}

export function drawTree() {
  const nodes = visibleTree();
  const filtered = input('filter').value.trim() !== '';
  $('files').innerHTML =
    nodes.length === 0 && filtered ? '<p class="no-match">No matching files.</p>' : renderTree(nodes, 0);
}

// A file opens in the editor; chosen from the keyboard (a click of no
// pointer), the keyboard goes on in the editor.
async function onTreeClick(event) {
  const button = event.target.closest('button.file');
  if (!button || button.dataset.dir !== 'false') return;
  const opened = await actions.openFile(button.dataset.path);
  if (opened && event.detail === 0) actions.focusEditor();
}

export function wireTree() {
  $('filter').addEventListener('input', drawTree);
  $('files').addEventListener('click', onTreeClick);
}
