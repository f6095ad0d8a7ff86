// Everything the page takes from packages, bundled by esbuild into one
// module that the page's own modules import as ./vendor.js.
export * from './codemirror.js';
export * from './markdown.js';
