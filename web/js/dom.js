// Element lookup and the escaping every interpolation into markup passes through.

export const $ = (id) => document.getElementById(id);

// Escapes text for markup: every text from the server or the user passes here.
export function esc(text) {
  return String(text ?? '')
    .replaceAll('&', '&amp;')
    .replaceAll('<', '&lt;')
    .replaceAll('>', '&gt;')
    .replaceAll('"', '&quot;')
    .replaceAll("'", '&#39;');
}

export function list(value) {
  return Array.isArray(value) ? value : [];
}
