// The model server from the settings dialog to a chat turn, in headless
// Chromium against the whole app on a home of the test's own: the local
// preset, the models a fake local server lists, each mode picked and tested,
// the choice kept across a restart of the program, chat turns that write a
// file with tool calls as JSON text and as the server's own calls, the
// Claude route's tool_use blocks, and how the page shows thinking, token
// usage and refused settings.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {
  WIDE,
  fileText,
  launchBrowser,
  openStudio,
  requestJson,
  settle,
  startServer,
  stopServer,
  texts,
  waitIdle,
  waitText,
} from './harness.mjs';

const LOCAL_ADDRESS = 'http://127.0.0.1:11434';
const MODELS = ['quill-coder:7b', 'quill-reasoner:14b'];
const [FAST_MODEL, DEEP_MODEL] = MODELS;
const THOUGHT = 'The user wants hello.txt with a greeting.';
const WRITE = { path: 'hello.txt', content: 'Héllo from the model server.\n' };
const ASK = 'Write hello.txt with a greeting';

const fixture = (name) => JSON.parse(readFileSync(new URL(`../fixtures/http/${name}`, import.meta.url), 'utf8'));

// Cuts a text at the given offsets: argument and content fragments arrive
// split anywhere, mid-key and mid-string.
function cut(text, ...offsets) {
  const points = [0, ...offsets, text.length];
  return points.slice(1).map((end, i) => text.slice(points[i], end));
}

async function readBody(request) {
  let body = '';
  for await (const chunk of request) body += chunk;
  return body ? JSON.parse(body) : undefined;
}

function listen(listener, port, taken) {
  return new Promise((resolve, reject) => {
    listener.once('error', (error) => reject(error.code === 'EADDRINUSE' ? new Error(taken) : error));
    listener.listen(port, '127.0.0.1', resolve);
  });
}

// Whether the model is being asked to go on after its tool calls ran: a
// native round ends with "tool" messages, a round of JSON text with a user
// message that carries the results.
function afterToolRound(messages) {
  const last = messages.at(-1) ?? {};
  if (last.role === 'tool') return true;
  const content = typeof last.content === 'string' ? last.content : JSON.stringify(last.content ?? '');
  return last.role === 'user' && (content.startsWith('Results from the folder:') || content.includes('"tool_result"'));
}

// A local model server as the common ones behave, at the local preset's
// fixed address: the models list, 404 for a model it does not have, one-shot
// completions, and streamed ones that call write_file, natively when the
// request offers `tools`, else as JSON in the text. A reply after a tool
// round is plain text. Streams begin with a piece of thinking; a stream with
// tools (or asked for usage) ends with a usage chunk.
async function startLocalModelServer() {
  const requests = [];
  const usageSent = [];
  const listed = fixture('models-list.200.json');
  const list = { ...listed, data: MODELS.map((id, i) => ({ ...listed.data[i], id })) };
  const missing = fixture('model-not-found-local.404.json');
  let counter = 0;

  const chunk = (sent, fields) => ({
    id: `chatcmpl-${counter}`,
    object: 'chat.completion.chunk',
    created: 1765600003,
    model: sent.model,
    system_fingerprint: 'b4567-abcdef1',
    ...fields,
  });
  const delta = (sent, fields, finish = null) => chunk(sent, { choices: [{ index: 0, delta: fields, finish_reason: finish }] });

  function streamEvents(sent) {
    const events = [delta(sent, { role: 'assistant', content: '', reasoning: THOUGHT })];
    let finish = 'stop';
    if (afterToolRound(sent.messages)) {
      events.push(delta(sent, { content: 'Wrote hello.txt.' }));
    } else if (sent.tools) {
      const args = JSON.stringify(WRITE);
      const call = { index: 0, id: 'call_Wr1', type: 'function', function: { name: 'write_file', arguments: '' } };
      events.push(delta(sent, { content: null, tool_calls: [call] }));
      for (const piece of cut(args, 4, 25, 41)) events.push(delta(sent, { tool_calls: [{ index: 0, function: { arguments: piece } }] }));
      finish = 'tool_calls';
    } else {
      const text = JSON.stringify({ name: 'write_file', arguments: WRITE });
      for (const piece of cut(text, 17, 48, 70)) events.push(delta(sent, { content: piece }));
      events.push(delta(sent, { content: ' Wrote the greeting.' }));
    }
    events.push({ ...delta(sent, {}, finish), timings: { prompt_n: 912, prompt_ms: 1804.2, predicted_n: 41, predicted_ms: 2290.7 } });
    if (sent.tools || sent.stream_options?.include_usage) {
      const usage = { prompt_tokens: 1830 + 41 * usageSent.length, completion_tokens: 61 - usageSent.length };
      usageSent.push(usage);
      events.push(chunk(sent, { choices: [], usage: { ...usage, total_tokens: usage.prompt_tokens + usage.completion_tokens } }));
    }
    return events;
  }

  // A one-shot completion: the model test's "ok", then its call of the tool it is offered.
  function completion(sent) {
    const offered = (sent.tools ?? []).map((tool) => tool.function?.name);
    const name = offered.includes('ping') ? 'ping' : offered[0];
    const message = name
      ? { role: 'assistant', content: null, tool_calls: [{ id: 'call_P1', type: 'function', function: { name, arguments: '{}' } }] }
      : { role: 'assistant', content: 'ok' };
    return {
      id: `chatcmpl-${counter}`,
      object: 'chat.completion',
      created: 1765600003,
      model: sent.model,
      choices: [{ index: 0, message, finish_reason: name ? 'tool_calls' : 'stop' }],
      usage: { prompt_tokens: 30, completion_tokens: 2, total_tokens: 32 },
    };
  }

  const listener = http.createServer(async (request, response) => {
    const sent = await readBody(request);
    counter += 1;
    requests.push({ method: request.method, url: request.url, headers: request.headers, body: sent });
    const json = (status, body) => {
      response.writeHead(status, { 'Content-Type': 'application/json' });
      response.end(JSON.stringify(body));
    };
    if (request.method === 'GET' && request.url === '/v1/models') return json(200, list);
    if (request.method !== 'POST' || request.url !== '/v1/chat/completions') return json(404, { error: '404 page not found' });
    if (!MODELS.includes(sent.model)) {
      const message = missing.error.message.replace('"fast"', JSON.stringify(sent.model));
      return json(404, { error: { ...missing.error, message } });
    }
    if (sent.stream !== true) return json(200, completion(sent));
    response.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
    for (const event of streamEvents(sent)) response.write(`data: ${JSON.stringify(event)}\n\n`);
    response.end('data: [DONE]\n\n');
  });
  await listen(
    listener,
    11434,
    "127.0.0.1:11434 is taken. This test puts its fake local model server at the local preset's address: " +
      'stop whatever listens there and run it again.',
  );
  return {
    requests,
    usageSent,
    // The streamed chat requests, as sent.
    chats: () => requests.filter((entry) => entry.body?.stream === true).map((entry) => entry.body),
    close: () => {
      listener.closeAllConnections();
      listener.close();
    },
  };
}

// A fake of the Messages API: a tool_use block calling write_file when the
// request offers `tools`, the same call as JSON text when it does not, and
// plain text after a tool round.
async function startMessagesApi() {
  const requests = [];
  const listener = http.createServer(async (request, response) => {
    const sent = await readBody(request);
    requests.push({ url: request.url, headers: request.headers, body: sent });
    response.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
    const send = (type, fields) => response.write(`event: ${type}\ndata: ${JSON.stringify({ type, ...fields })}\n\n`);
    const text = (index, pieces) => {
      send('content_block_start', { index, content_block: { type: 'text', text: '' } });
      for (const piece of pieces) send('content_block_delta', { index, delta: { type: 'text_delta', text: piece } });
      send('content_block_stop', { index });
    };
    const usage = { input_tokens: 1472, output_tokens: 2 };
    send('message_start', {
      message: {
        id: 'msg_01Tu',
        type: 'message',
        role: 'assistant',
        model: sent.model,
        content: [],
        stop_reason: null,
        stop_sequence: null,
        usage,
      },
    });
    let stop = 'end_turn';
    if (afterToolRound(sent.messages)) {
      text(0, ['Wrote hello.txt.']);
    } else if (sent.tools) {
      text(0, ["I'll add the file."]);
      send('content_block_start', { index: 1, content_block: { type: 'tool_use', id: 'toolu_01Ab', name: 'write_file', input: {} } });
      send('ping', {});
      for (const partial_json of ['', ...cut(JSON.stringify(WRITE), 13, 40)])
        send('content_block_delta', { index: 1, delta: { type: 'input_json_delta', partial_json } });
      send('content_block_stop', { index: 1 });
      stop = 'tool_use';
    } else {
      text(0, cut(JSON.stringify({ name: 'write_file', arguments: WRITE }), 20, 50));
    }
    send('message_delta', { delta: { stop_reason: stop, stop_sequence: null }, usage: { output_tokens: 58 } });
    send('message_stop', {});
    response.end();
  });
  await listen(listener, 0, 'no free port');
  return {
    url: `http://127.0.0.1:${listener.address().port}`,
    requests,
    close: () => {
      listener.closeAllConnections();
      listener.close();
    },
  };
}

let home;
let local;
let messagesApi;
let server;
let browser;
let context;

async function restart() {
  await stopServer(server);
  server = undefined;
  server = await startServer({ home, anthropic: messagesApi.url });
}

async function openSettings(page) {
  await page.locator('#settings-btn').click();
  await page.locator('#settings').waitFor({ state: 'visible' });
}

async function saveSettings(page) {
  await page.locator('#settings button[type="submit"]').click();
  await page.locator('#settings').waitFor({ state: 'hidden' });
}

async function chooseMode(page, label) {
  await page.locator('#modes button', { hasText: label }).click();
}

// Sends the turn, waits for the written file to come up for review and for the page to be idle.
async function writeTurn(page) {
  await page.locator('#prompt').fill(ASK);
  await page.locator('#prompt').press('Enter');
  await waitText(page, '#review-label', 'Review 1 file');
  await waitIdle(page);
  assert.equal(await fileText(server, WRITE.path), WRITE.content);
}

// The chat bar's Undo takes the file back out of the folder.
async function undoWrite(page) {
  await page.locator('#undo').click();
  await waitText(page, '#status', `Undid the change to ${WRITE.path}`);
  await settle(page);
  assert.equal(await fileText(server, WRITE.path), undefined);
  assert.equal(await page.locator('#files button.file', { hasText: WRITE.path }).count(), 0);
}

// The last assistant message: its answer and its folded thinking.
function lastAnswer(page) {
  return page.locator('#thread article.msg.assistant').last().evaluate((article) => ({
    body: article.querySelector('.body').textContent,
    thinking: article.querySelector('details.thinking .thought')?.textContent ?? null,
    open: article.querySelector('details.thinking')?.open ?? null,
  }));
}

before(async () => {
  home = await mkdtemp(path.join(os.tmpdir(), 'qm-models-home-'));
  local = await startLocalModelServer();
  messagesApi = await startMessagesApi();
  server = await startServer({ home, anthropic: messagesApi.url });
  browser = await launchBrowser();
  context = await browser.newContext({ viewport: WIDE });
});

after(async () => {
  await browser?.close();
  await stopServer(server);
  local?.close();
  messagesApi?.close();
  if (home) await rm(home, { recursive: true, force: true });
});

test('from a fresh home: the local preset lists the server models, each mode is picked and tested, and the choice outlives a restart', async () => {
  const { presets } = await requestJson(server, 'GET', '/api/models/presets');
  let { page, problems } = await openStudio(context, server);
  await openSettings(page);
  assert.deepEqual(await texts(page, '#preset option'), presets.map((preset) => preset.label));
  assert.equal(await page.locator('#preset').inputValue(), 'custom', 'the built-in gateway is no preset');

  await page.locator('#preset').selectOption('local');
  assert.equal(await page.locator('#gateway').inputValue(), LOCAL_ADDRESS);
  assert.equal(await page.locator('#preset-note').textContent(), 'No key needed: it runs on this PC.');
  await waitText(page, '#models-msg', `2 models: ${MODELS.join(', ')}`);
  const offered = await page.locator('#model-options option').evaluateAll((options) => options.map((option) => option.value));
  assert.deepEqual(offered, MODELS);
  // The local preset knows its server's context size; the server does not state one.
  for (const mode of ['fast', 'deep']) assert.equal(await page.locator(`#${mode}-context`).inputValue(), '4096');
  const { gateway: savedGateway } = await requestJson(server, 'GET', '/api/bootstrap');
  assert.notEqual(savedGateway, LOCAL_ADDRESS, 'a preset picked is not saved before Save');

  // A model the server does not have: its 404 comes back as the sentence that names the fix.
  await page.locator('#fast-model').fill('missing:1b');
  await page.locator('#fast-test').click();
  await page.waitForFunction(() => document.querySelector('#fast-test-msg').className === 'err');
  assert.match(await page.locator('#fast-test-msg').textContent(), /no model named "missing:1b"/);

  await page.locator('#fast-model').fill(FAST_MODEL);
  await page.locator('#deep-model').fill(DEEP_MODEL);
  await page.locator('#deep-max').fill('3000');
  await page.locator('#deep-context').fill('8192');
  for (const [mode, model] of [
    ['fast', FAST_MODEL],
    ['deep', DEEP_MODEL],
  ]) {
    await page.locator(`#${mode}-test`).click();
    await page.waitForFunction((id) => document.querySelector(id).className === 'ok', `#${mode}-test-msg`);
    const answer = await page.locator(`#${mode}-test-msg`).textContent();
    assert.match(answer, new RegExp(`^${model.replace('.', '\\.')} answered in \\d+ ms · tool calls work$`));
    // The test used the model the dialog shows: a short completion, then the ping call offered as a tool.
    const tried = local.requests.filter((entry) => entry.body?.model === model && entry.body.stream === false);
    assert.deepEqual(
      tried.map((entry) => (entry.body.tools ?? []).map((tool) => tool.function.name)),
      [[], ['ping']],
    );
  }
  assert.equal(await page.locator('#tool-format').inputValue(), 'text');
  await saveSettings(page);
  assert.deepEqual(problems, []);
  await page.close();

  await restart();
  ({ page, problems } = await openStudio(context, server));
  await openSettings(page);
  const shown = {};
  for (const id of ['preset', 'gateway', 'fast-model', 'deep-model', 'fast-max', 'deep-max', 'fast-context', 'deep-context', 'tool-format', 'sandbox', 'sandbox-network'])
    shown[id] = await page.locator(`#${id}`).inputValue();
  assert.deepEqual(shown, {
    preset: 'local',
    gateway: LOCAL_ADDRESS,
    'fast-model': FAST_MODEL,
    'deep-model': DEEP_MODEL,
    'fast-max': '900',
    'deep-max': '3000',
    'fast-context': '4096',
    'deep-context': '8192',
    'tool-format': 'text',
    sandbox: 'on',
    'sandbox-network': 'on',
  });
  await page.keyboard.press('Escape');
  assert.deepEqual(problems, []);
  await page.close();
});

test('a Fast turn with tool calls as JSON text writes the file, and Undo takes it back', async () => {
  const { page, problems } = await openStudio(context, server);
  local.requests.length = 0;
  await chooseMode(page, 'Fast');
  await writeTurn(page);
  const chats = local.chats();
  assert.ok(chats.length > 0);
  for (const sent of chats) {
    assert.equal(sent.model, FAST_MODEL);
    assert.equal(sent.max_tokens, 900);
    assert.equal('tools' in sent, false, 'no tools with tool calls as text');
    assert.equal('tags' in sent, false, 'no tags for a server of the user');
  }
  const answer = await lastAnswer(page);
  assert.match(answer.body, /Updated hello\.txt\.$/);
  assert.ok(!answer.body.includes(THOUGHT), 'thinking is not part of the answer');
  await undoWrite(page);
  assert.deepEqual(problems, []);
  await page.close();
});

test('with native tool calls a Deep turn writes the file from the server call, showing its thinking and usage', async () => {
  const { page, problems } = await openStudio(context, server);
  await openSettings(page);
  await page.locator('#tool-format').selectOption('native');
  const network = page.locator('#sandbox-network');
  if (await network.isEnabled()) await network.selectOption('off');
  await saveSettings(page);
  const saved = await requestJson(server, 'GET', '/api/bootstrap');
  assert.equal(saved.tool_format, 'native');
  assert.equal(saved.sandbox_network, saved.sandbox_network_available ? 'off' : 'on');

  local.requests.length = 0;
  local.usageSent.length = 0;
  await chooseMode(page, 'Deep');
  await writeTurn(page);
  const chats = local.chats();
  assert.ok(chats.length > 0);
  for (const sent of chats) {
    assert.equal(sent.model, DEEP_MODEL);
    assert.ok(
      sent.tools?.some((tool) => tool.type === 'function' && tool.function.name === 'write_file'),
      'native tool calls offer the tools',
    );
    assert.equal('tags' in sent, false);
  }

  const answer = await lastAnswer(page);
  assert.equal(answer.thinking?.startsWith(THOUGHT), true, 'the thinking is shown');
  assert.equal(answer.open, false, 'folded');
  assert.ok(!answer.body.includes(THOUGHT));
  const count = (tokens) => tokens.toLocaleString('en-US');
  const last = local.usageSent.at(-1);
  const total = local.usageSent.reduce((sum, usage) => sum + usage.prompt_tokens + usage.completion_tokens, 0);
  assert.equal(await page.locator('#usage').textContent(), `${count(last.prompt_tokens)} / 8,192 context · ${count(total)} this turn`);
  await undoWrite(page);
  assert.deepEqual(problems, []);
  await page.close();
});

test('the Claude route with native tools writes the file from a tool_use block', async () => {
  const { page, problems } = await openStudio(context, server);
  await openSettings(page);
  await page.locator('#claude-key').fill('sk-ant-test-key');
  await saveSettings(page);
  assert.equal((await requestJson(server, 'GET', '/api/bootstrap')).claude_key_set, true);

  messagesApi.requests.length = 0;
  await chooseMode(page, 'Claude');
  await writeTurn(page);
  assert.ok(messagesApi.requests.length > 0);
  for (const { url, headers, body } of messagesApi.requests) {
    assert.equal(url, '/v1/messages');
    assert.equal(headers['x-api-key'], 'sk-ant-test-key');
    assert.ok(body.tools?.some((tool) => tool.name === 'write_file'), 'native tool calls offer the tools');
  }
  // Claude's context size is not a setting: the tokens alone.
  assert.match(await page.locator('#usage').textContent(), /^[\d,]+ tokens · [\d,]+ this turn$/);
  await undoWrite(page);
  await chooseMode(page, 'Fast');
  assert.deepEqual(problems, []);
  await page.close();
});

test('a refused setting, a server that does not answer and a listed context size show in the dialog', async () => {
  const { page, problems } = await openStudio(context, server);
  await openSettings(page);

  // A bad count is refused as a whole, named by its key; the dialog stays open.
  await page.locator('#fast-max').fill('0');
  await page.locator('#settings button[type="submit"]').click();
  await page.locator('#settings-msg').waitFor({ state: 'visible' });
  assert.match(await page.locator('#settings-msg').textContent(), /^fast_max_tokens: .*from 1 to 10000000/);
  assert.equal(await page.locator('#settings').isVisible(), true);
  assert.equal((await requestJson(server, 'GET', '/api/bootstrap')).fast_max_tokens, 900);
  assert.deepEqual(problems.splice(0).sort(), [
    `422: ${server.url('/api/settings')}`,
    'console: Failed to load resource: the server responded with a status of 422 (Unprocessable Entity)',
  ]);
  await page.locator('#fast-max').fill('900');

  // Nothing listens at the desktop app's address here.
  await page.locator('#preset').selectOption('desktop');
  await page.waitForFunction(() => document.querySelector('#models-msg').className === 'err');
  assert.match(await page.locator('#models-msg').textContent(), /^Nothing answers at http:\/\/127\.0\.0\.1:1234\/v1\./);
  assert.equal(await page.locator('#model-options option').count(), 0);

  // Back to the local server by hand: the preset follows the address.
  await page.locator('#gateway').fill(`${LOCAL_ADDRESS}/`);
  await page.locator('#gateway').press('Tab');
  await waitText(page, '#models-msg', `2 models: ${MODELS.join(', ')}`);
  assert.equal(await page.locator('#preset').inputValue(), 'local');

  // A server that states context sizes: picking such a model brings its size along.
  const stated = { models: ['big:70b', 'small:1b'], context: { 'big:70b': 32768 } };
  await page.route('**/api/models', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify(stated) }));
  await page.locator('#load-models').click();
  await waitText(page, '#models-msg', '2 models: big:70b, small:1b');
  await page.locator('#deep-model').fill('big:70b');
  assert.equal(await page.locator('#deep-context').inputValue(), '32768');
  await page.locator('#deep-model').fill('small:1b');
  assert.equal(await page.locator('#deep-context').inputValue(), '32768', 'a size the list does not give leaves the field');

  // A context size cleared is saved as not known, and shown empty again.
  await page.locator('#deep-context').fill('');
  await page.locator('#settings button[type="submit"]').click();
  await page.locator('#settings').waitFor({ state: 'hidden' });
  assert.equal((await requestJson(server, 'GET', '/api/bootstrap')).deep_context_tokens, 0);
  await openSettings(page);
  assert.equal(await page.locator('#deep-context').inputValue(), '');
  await page.keyboard.press('Escape');
  assert.deepEqual(problems, []);
  await page.close();
});

test('thinking folds above the answer and usage sums over the turn, against the mode context size', async () => {
  const events = [
    { type: 'status', text: 'Step 1 of 8…' },
    { type: 'thinking', text: 'Reading ' },
    { type: 'thinking', text: 'the notes.' },
    { type: 'usage', prompt: 1830, completion: 61 },
    { type: 'delta', text: 'The notes ' },
    { type: 'delta', text: 'say hi.' },
    { type: 'usage', prompt: 1900, completion: 12 },
    { type: 'done' },
  ];
  const body = events.map((event) => `data: ${JSON.stringify(event)}\n\n`).join('');
  const cases = [
    ['Fast', '8192', '1,900 / 8,192 context · 3,803 this turn'],
    ['Plan', '8192', '1,900 / 8,192 context · 3,803 this turn'],
    ['Fast', '0', '1,900 tokens · 3,803 this turn'],
    ['Claude', '8192', '1,900 tokens · 3,803 this turn'],
  ];
  for (const [mode, size, shown] of cases) {
    await requestJson(server, 'POST', '/api/settings', { fast_context_tokens: size });
    const { page, problems } = await openStudio(context, server);
    await page.route('**/api/chat', (route) => route.fulfill({ status: 200, contentType: 'text/event-stream', body }));
    await chooseMode(page, mode);
    await page.locator('#prompt').fill('what do the notes say?');
    await page.locator('#prompt').press('Enter');
    await waitIdle(page);
    assert.equal(await page.locator('#usage').textContent(), shown, `${mode} with a context of ${size}`);
    assert.deepEqual(await lastAnswer(page), { body: 'The notes say hi.', thinking: 'Reading the notes.', open: false });

    // Opened, it stays open through the redraws of the thread.
    await page.locator('details.thinking summary').click();
    await page.waitForFunction(() => studio.state.messages.at(-1).thinkingOpen === true);
    await page.evaluate(() => studio.renderMessages());
    assert.equal((await lastAnswer(page)).open, true);
    assert.deepEqual(problems, []);
    await page.close();
  }
  await requestJson(server, 'POST', '/api/settings', { fast_context_tokens: '4096', model: 'fast' });
});

// The dialog edits a draft: a preset picked, its models loaded and a model
// tested change nothing saved until Save, and Cancel or Escape put the saved
// settings back. The saved key never goes to the preset's address.
test('the settings dialog is a draft until Save: Cancel and Escape leave the saved settings as they were', async () => {
  const elsewhere = 'http://127.0.0.1:9/v1';
  const secret = 'sk-saved-only-for-elsewhere';
  await requestJson(server, 'POST', '/api/settings', { gateway: elsewhere, token: secret, fast_model: 'other-fast' });
  const before = await requestJson(server, 'GET', '/api/bootstrap');
  const stored = (boot) => [boot.gateway, boot.token_set, boot.fast_model, boot.deep_model, boot.fast_context_tokens];
  const { page, problems } = await openStudio(context, server);
  const sentBefore = local.requests.length;

  for (const close of ['Escape', 'Cancel']) {
    await openSettings(page);
    assert.equal(await page.locator('#token').getAttribute('placeholder'), 'Saved — paste a new key to replace it');
    await page.locator('#preset').selectOption('local');
    assert.equal(await page.locator('#token').getAttribute('placeholder'), 'QM_API_TOKEN', 'the saved key is not offered to another address');
    await waitText(page, '#models-msg', `2 models: ${MODELS.join(', ')}`);
    await page.locator('#load-models').click();
    await waitText(page, '#models-msg', `2 models: ${MODELS.join(', ')}`);
    await page.locator('#fast-model').fill(FAST_MODEL);
    await page.locator('#fast-test').click();
    await page.waitForFunction(() => document.querySelector('#fast-test-msg').className === 'ok');
    // An old result goes when the model or the address changes.
    await page.locator('#fast-model').fill(DEEP_MODEL);
    assert.equal(await page.locator('#fast-test-msg').textContent(), '');
    await page.locator('#fast-test').click();
    await page.waitForFunction(() => document.querySelector('#fast-test-msg').className === 'ok');
    await page.locator('#gateway').fill(`${LOCAL_ADDRESS}/`);
    assert.equal(await page.locator('#fast-test-msg').textContent(), '');

    if (close === 'Escape') await page.keyboard.press('Escape');
    else await page.locator('#settings-cancel').click();
    await page.locator('#settings').waitFor({ state: 'hidden' });
    assert.deepEqual(stored(await requestJson(server, 'GET', '/api/bootstrap')), stored(before), close);
    // Opened again, the dialog shows what is saved, with no old result.
    await openSettings(page);
    assert.equal(await page.locator('#gateway').inputValue(), elsewhere, close);
    assert.equal(await page.locator('#fast-model').inputValue(), 'other-fast', close);
    assert.equal(await page.locator('#fast-test-msg').textContent(), '', close);
    await page.keyboard.press('Escape');
    await page.locator('#settings').waitFor({ state: 'hidden' });
  }
  const reached = local.requests.slice(sentBefore);
  assert.ok(reached.length >= 6, 'the lists and tests reached the local server');
  assert.ok(
    reached.every((entry) => !JSON.stringify(entry.headers).includes(secret) && !JSON.stringify(entry.body ?? '').includes(secret)),
    'the saved key never reached another address',
  );

  // Save stores the whole draft at once; the new address keeps no old key.
  await openSettings(page);
  await page.locator('#preset').selectOption('local');
  await waitText(page, '#models-msg', `2 models: ${MODELS.join(', ')}`);
  await page.locator('#fast-model').fill(FAST_MODEL);
  await saveSettings(page);
  const saved = await requestJson(server, 'GET', '/api/bootstrap');
  assert.deepEqual(stored(saved), [LOCAL_ADDRESS, false, FAST_MODEL, before.deep_model, 4096]);
  assert.deepEqual(problems, []);
  await page.close();
});
