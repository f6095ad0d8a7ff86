// What every browser test file needs: the in-process app on an ephemeral
// port (serve_for_browser), JSON requests to it, headless Chromium, and a
// record of what went wrong on a page.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import http from 'node:http';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

// Starts the app and reads the port it prints.
export async function startServer() {
  const binary = process.env.QM_SERVE_FOR_BROWSER;
  assert.ok(binary, 'QM_SERVE_FOR_BROWSER names the serve_for_browser program');
  const child = spawn(binary, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const [line] = await once(lines, 'line');
  const port = Number(line);
  assert.ok(port > 0, `server printed "${line}"`);
  return { child, port, url: (path) => `http://127.0.0.1:${port}${path}` };
}

// Closing its standard input ends the app, which removes its home.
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

// Collects every console error, uncaught exception, failed request and error status of a page.
export function watchProblems(page) {
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`exception: ${error.message}`));
  page.on('requestfailed', (request) => problems.push(`request failed: ${request.url()}`));
  page.on('response', (response) => {
    if (response.status() >= 400) problems.push(`${response.status()}: ${response.url()}`);
  });
  return problems;
}
