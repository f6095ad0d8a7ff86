// The editor's parts.
export { EditorState, Compartment } from '@codemirror/state';
export { EditorView, keymap, lineNumbers } from '@codemirror/view';
export { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
export { searchKeymap, highlightSelectionMatches } from '@codemirror/search';
export { bracketMatching, syntaxHighlighting, defaultHighlightStyle } from '@codemirror/language';
