// @ts-check
// Element lookup and the escaping every interpolation into markup passes through.

/** @param {string} id */
export const $ = (id) => /** @type {HTMLElement} */ (document.getElementById(id));

/**
 * The element with `id`, which must be of `kind`: a page whose markup lost an
 * element, or changed its kind, fails here by name rather than later.
 * @template {HTMLElement} T
 * @param {string} id
 * @param {new () => T} kind
 * @returns {T}
 */
function typed(id, kind) {
  const element = document.getElementById(id);
  if (!(element instanceof kind)) throw new Error(`#${id} is not a ${kind.name}`);
  return element;
}

/** @param {string} id */
export const input = (id) => typed(id, HTMLInputElement);
/** @param {string} id */
export const textArea = (id) => typed(id, HTMLTextAreaElement);
/** @param {string} id */
export const select = (id) => typed(id, HTMLSelectElement);
/** @param {string} id */
export const dialog = (id) => typed(id, HTMLDialogElement);
/** @param {string} id */
export const frame = (id) => typed(id, HTMLIFrameElement);
/** @param {string} id */
export const form = (id) => typed(id, HTMLFormElement);

/**
 * Escapes text for markup: every text from the server or the user passes here.
 * @param {unknown} text
 */
export function esc(text) {
  return String(text ?? '')
    .replaceAll('&', '&amp;')
    .replaceAll('<', '&lt;')
    .replaceAll('>', '&gt;')
    .replaceAll('"', '&quot;')
    .replaceAll("'", '&#39;');
}

/**
 * @template T
 * @param {T[] | unknown} value
 * @returns {T[]}
 */
export function list(value) {
  return Array.isArray(value) ? value : [];
}
