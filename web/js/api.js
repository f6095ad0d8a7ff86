// @ts-check
// Requests to the studio's own server.

export const NO_SERVER = 'Quillmere did not answer. Check that it is still running, then try again.';

// One JSON request. A lost connection or a reply that is not JSON rejects;
// the callers that must return to idle catch it, the rest reach the status line.
export async function api(method, path, body) {
  const options = { method };
  if (body !== undefined) {
    options.headers = { 'Content-Type': 'application/json' };
    options.body = typeof body === 'string' ? body : JSON.stringify(body);
  }
  const response = await fetch(path, options);
  return response.json();
}
