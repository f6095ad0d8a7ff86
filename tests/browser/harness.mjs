// What every browser test file needs: the in-process app on an ephemeral
// port (serve_for_browser), JSON requests to it, a scripted model gateway,
// headless Chromium, and a record of what went wrong on a page.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdir } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { after } from 'node:test';
import { chromium } from 'playwright-core';

// A chat-completions gateway on loopback. Each request takes the next
// scripted reply: a list of pieces, where a text is one delta of a streamed
// reply and a function is awaited (to hold the reply open) with the
// exchange. A request that does not ask for a stream (the editor's one-shot
// completions) gets the texts joined as one message.
export async function startGateway() {
  const replies = [];
  const requests = [];
  const listener = http.createServer(async (request, response) => {
    let body = '';
    for await (const chunk of request) body += chunk;
    // The settings dialog lists the models whenever the address changes.
    if (request.method === 'GET') {
      response.writeHead(200, { 'Content-Type': 'application/json' });
      response.end(JSON.stringify({ object: 'list', data: [] }));
      return;
    }
    const sent = JSON.parse(body);
    requests.push(sent);
    const pieces = replies.shift() ?? ['All done.'];
    if (sent.stream === false) {
      let content = '';
      for (const piece of pieces) {
        if (typeof piece === 'function') await piece({ request, response });
        else content += piece;
      }
      response.writeHead(200, { 'Content-Type': 'application/json' });
      response.end(JSON.stringify({ choices: [{ index: 0, message: { role: 'assistant', content } }] }));
      return;
    }
    response.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
    for (const piece of pieces) {
      if (typeof piece === 'function') await piece({ request, response });
      else response.write(`data: ${JSON.stringify({ choices: [{ index: 0, delta: { content: piece } }] })}\n\n`);
    }
    response.end('data: [DONE]\n\n');
  });
  listener.listen(0, '127.0.0.1');
  await once(listener, 'listening');
  return {
    url: `http://127.0.0.1:${listener.address().port}`,
    requests,
    script: (...scripted) => replies.push(...scripted),
    close: () => {
      listener.closeAllConnections();
      listener.close();
    },
  };
}

// A piece that holds a reply until `release` is called.
export function gate() {
  let release;
  const opened = new Promise((resolve) => (release = resolve));
  return { wait: () => opened, release };
}

// Starts the app and reads the port it prints. `home` keeps the app on a
// folder of the test's own, left as it is when the app stops, so that a later
// start finds what was saved; without it the home is temporary. `anthropic`
// is the base address of a fake Messages API.
export async function startServer({ home, anthropic } = {}) {
  const binary = process.env.QM_SERVE_FOR_BROWSER;
  assert.ok(binary, 'QM_SERVE_FOR_BROWSER names the serve_for_browser program');
  const args = [];
  if (home) args.push('--home', home);
  if (anthropic) args.push('--anthropic', anthropic);
  const child = spawn(binary, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const [line] = await once(lines, 'line');
  const port = Number(line);
  assert.ok(port > 0, `server printed "${line}"`);
  return { child, port, url: (path) => `http://127.0.0.1:${port}${path}` };
}

// The text of a workspace file, read through the app.
export function fileText(server, relative) {
  return requestJson(server, 'GET', `/api/file?path=${encodeURIComponent(relative)}`).then((reply) => reply.content);
}

// Closing its standard input ends the app, which removes a temporary home.
export async function stopServer(server) {
  if (!server) return;
  server.child.stdin.end();
  if (server.child.exitCode === null) await once(server.child, 'exit');
}

// One request with an optional JSON body, answered with the parsed reply.
export function requestJson(server, method, path, body) {
  return new Promise((resolve, reject) => {
    const request = http.request(
      { host: '127.0.0.1', port: server.port, path, method, headers: { 'Content-Type': 'application/json' } },
      (response) => {
        let text = '';
        response.setEncoding('utf8');
        response.on('data', (chunk) => (text += chunk));
        response.on('end', () => resolve(JSON.parse(text)));
      },
    );
    request.on('error', reject);
    request.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    // Without the background-networking flags Chromium tries the closed network and logs refusals.
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// Every breach of a page's Content Security Policy in this test file's whole
// session, whatever page or frame it came from and whether or not the test
// looked at that page's problems: any one fails the file.
const policyBreaches = [];
after(() => assert.deepEqual(policyBreaches, [], 'no page broke its Content Security Policy'));

// Collects every console error, uncaught exception, failed request, error
// status and Content Security Policy violation of a page.
export async function watchProblems(page) {
  const problems = [];
  const breach = (text) => {
    problems.push(text);
    policyBreaches.push(text);
  };
  page.on('console', (message) => {
    if (message.text().includes('Content Security Policy')) breach(`csp console: ${message.text()}`);
    else if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  // The page reports a violation as an event as well, also one the console
  // leaves out (an inline style, a report-only rule).
  await page.exposeFunction('reportPolicyViolation', (text) => breach(`csp event: ${text}`));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) =>
      window.reportPolicyViolation(`${event.effectiveDirective} refused ${event.blockedURI || 'inline code'} in ${event.documentURI}`),
    );
  });
  page.on('pageerror', (error) => problems.push(`exception: ${error.message}`));
  page.on('requestfailed', (request) => problems.push(`request failed: ${request.url()}`));
  page.on('response', (response) => {
    if (response.status() >= 400) problems.push(`${response.status()}: ${response.url()}`);
  });
  return problems;
}

export const WIDE = { width: 1440, height: 900 };

// Requests of each page still on their way, for settle().
const pending = new WeakMap();

// A new page of the studio, booted (its chat list drawn), with its problems recorded.
export async function openStudio(context, server, viewport = WIDE) {
  const page = await context.newPage();
  await page.setViewportSize(viewport);
  const problems = await watchProblems(page);
  pending.set(page, new Set());
  page.on('request', (request) => pending.get(page).add(request));
  for (const end of ['requestfinished', 'requestfailed']) page.on(end, (request) => pending.get(page).delete(request));
  await page.goto(server.url('/'));
  await page.waitForFunction(() => document.querySelectorAll('#chats option').length > 0);
  await exposeModules(page);
  return { page, problems };
}

// Waits until the page has no request on its way (the tree reload that ends a turn, say).
export async function settle(page) {
  while (pending.get(page).size > 0) await page.waitForTimeout(20);
}

export async function waitText(page, selector, text) {
  await page.waitForFunction(([s, t]) => document.querySelector(s)?.textContent === t, [selector, text]);
}

export async function waitIdle(page) {
  await exposeModules(page);
  await page.waitForFunction(() => !studio.state.busy && document.querySelector('#send').textContent === 'Send');
}

// The page's modules keep their names to themselves. For the tests that call
// them, their exports are gathered into one object, \`studio\`, in the page
// (again after a reload); the page's own code never sees that name.
export async function exposeModules(page) {
  await page.evaluate(async () => {
    if (window.studio) return;
    const names = ['api', 'chat', 'dom', 'editor', 'panes', 'settings', 'state', 'tree'];
    const modules = await Promise.all(names.map((name) => import(`/js/${name}.js`)));
    window.studio = Object.assign({}, ...modules);
  });
}

// The text in the studio's editor, and a wait for a given one (after a reload too).
export async function editorText(page) {
  await exposeModules(page);
  return page.evaluate(() => studio.editorText());
}

export async function waitEditorText(page, text) {
  await exposeModules(page);
  await page.waitForFunction((t) => studio.editorText() === t, text);
}

export function texts(page, selector) {
  return page.locator(selector).allTextContents();
}

export async function screenshot(page, name) {
  const folder = process.env.QM_SCREENSHOTS;
  assert.ok(folder, 'QM_SCREENSHOTS names the folder for the screenshots');
  await mkdir(folder, { recursive: true });
  await page.screenshot({ path: path.join(folder, name) });
}
