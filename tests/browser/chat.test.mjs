// The chat's answers in headless Chromium against the whole app and a
// scripted model gateway: Markdown with highlighted code blocks and their
// Copy button, raw HTML and unsafe links kept inert, a streamed answer that
// repaints only its own message, the time a long answer takes to stream
// into a long chat against an empty one, and Stop against a model server that
// never answers.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { once } from 'node:events';
import http from 'node:http';
import { setTimeout as delay } from 'node:timers/promises';
import {
  WIDE,
  fileText,
  gate,
  launchBrowser,
  openStudio,
  requestJson,
  screenshot,
  startGateway,
  startServer,
  stopServer,
  waitIdle,
  waitText,
} from './harness.mjs';

let server;
let gateway;
let browser;
let context;

before(async () => {
  server = await startServer();
  gateway = await startGateway();
  browser = await launchBrowser();
  context = await browser.newContext({ viewport: WIDE, permissions: ['clipboard-read', 'clipboard-write'] });
  await requestJson(server, 'POST', '/api/settings', { gateway: gateway.url, token: 'gateway-key', model: 'fast' });
});

after(async () => {
  await browser?.close();
  gateway?.close();
  await stopServer(server);
});

async function typeAndEnter(page, text) {
  await page.locator('#prompt').fill(text);
  await page.locator('#prompt').press('Enter');
}

// One chat turn through the API, as the page sends it, read to its end.
function turnThroughApi(message) {
  const body = JSON.stringify({ message, model: 'fast', open_path: '', background: false, image_media: '', image_data: '' });
  return new Promise((resolve, reject) => {
    const request = http.request(
      { host: '127.0.0.1', port: server.port, path: '/api/chat', method: 'POST', headers: { 'Content-Type': 'application/json' } },
      (response) => {
        response.resume();
        response.on('end', resolve);
      },
    );
    request.on('error', reject);
    request.end(body);
  });
}

// A fresh chat, made the open one.
const newChat = () => requestJson(server, 'POST', '/api/chats', {});

const lastBody = (page) => page.locator('#thread article.msg.assistant .body').last();

const ANSWER = [
  '# Plan',
  '',
  'Run `make` first, then see [the guide](https://example.com/guide).',
  '',
  '- read the notes',
  '- write the **fix**',
  '',
  '| step | time |',
  '|------|------|',
  '| one  | 1 s  |',
  '',
  '```python',
  'def greet(name):',
  '    return "<b>hi</b> " + name  # the greeting',
  '```',
].join('\n');
const CODE = 'def greet(name):\n    return "<b>hi</b> " + name  # the greeting';

test('an answer shows as Markdown with a highlighted code block whose Copy takes the raw code', async () => {
  await newChat();
  const { page, problems } = await openStudio(context, server);
  // Cut across its lines, as a stream brings it.
  gateway.script(ANSWER.match(/[\s\S]{1,7}/g));
  await typeAndEnter(page, 'Plan it in **bold** and `code`');
  await waitIdle(page);

  const user = page.locator('#thread article.msg.user .body').last();
  assert.equal(await user.textContent(), 'Plan it in **bold** and `code`');
  assert.equal(await user.locator('*').count(), 0, 'what the user typed stays text');

  const body = lastBody(page);
  assert.equal(await body.locator('h1').textContent(), 'Plan');
  assert.deepEqual(await body.locator('ul > li').allTextContents(), ['read the notes', 'write the fix']);
  assert.equal(await body.locator('li strong').textContent(), 'fix');
  assert.deepEqual(await body.locator(':not(pre) > code').allTextContents(), ['make']);
  assert.deepEqual(await body.locator('th, td').allTextContents(), ['step', 'time', 'one', '1 s']);
  const link = body.locator('a');
  assert.deepEqual(
    [await link.textContent(), await link.getAttribute('href'), await link.getAttribute('target'), await link.getAttribute('rel')],
    ['the guide', 'https://example.com/guide', '_blank', 'noopener noreferrer'],
  );

  const block = body.locator('.code-block');
  assert.equal(await block.locator('.code-lang').textContent(), 'python');
  assert.equal(await block.locator('pre > code').textContent(), CODE);
  // The language's chunk comes after the answer is drawn; its colours follow.
  await block.locator('.tok-keyword').first().waitFor();
  assert.deepEqual(await block.locator('.tok-keyword').allTextContents(), ['def', 'return']);
  assert.deepEqual(await block.locator('.tok-string').allTextContents(), ['"<b>hi</b> "']);
  assert.deepEqual(await block.locator('.tok-comment').allTextContents(), ['# the greeting']);
  assert.equal(await block.locator('b').count(), 0);

  const copy = block.locator('button.code-copy');
  assert.equal(await copy.textContent(), 'Copy');
  await copy.click();
  await page.waitForFunction(() => document.querySelector('#thread .code-copy').textContent === 'Copied');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), CODE);
  // The label goes back after a moment.
  await page.waitForFunction(() => document.querySelector('#thread .code-copy').textContent === 'Copy');

  // The stored answer comes back the same way with the page.
  await page.reload();
  await page.locator('#thread .code-block .tok-keyword').first().waitFor();
  assert.equal(await lastBody(page).locator('h1').textContent(), 'Plan');
  assert.deepEqual(problems, []);
  await page.close();
});

test('raw HTML, unsafe links and images in an answer stay inert, case by case', async () => {
  const { page, problems } = await openStudio(context, server);
  // [answer, the text it shows, the elements it makes (in order; a code block's highlighting aside)]
  const cases = [
    ['<img src=x onerror="window.hacked=1">', '<img src=x onerror="window.hacked=1">', ['P']],
    ['<script>window.hacked=2</script>', '<script>window.hacked=2</script>', ['P']],
    ['a <b onclick="window.hacked=3">b</b>', 'a <b onclick="window.hacked=3">b</b>', ['P']],
    ['<div>\n\n<iframe src="/"></iframe>\n\n</div>', '<div>\n<iframe src="/"></iframe>\n</div>', ['P', 'P', 'P']],
    ['[x](javascript:window.hacked=4)', '[x](javascript:window.hacked=4)', ['P']],
    ['[x](JaVaScRiPt:window.hacked=5)', '[x](JaVaScRiPt:window.hacked=5)', ['P']],
    ['[x](data:text/html;base64,PHNjcmlwdD4=)', '[x](data:text/html;base64,PHNjcmlwdD4=)', ['P']],
    ['<javascript:window.hacked=6>', '<javascript:window.hacked=6>', ['P']],
    // An image is never fetched: its description links to it.
    ['![pixel](http://192.0.2.1/pixel.png)', 'pixel', ['P', 'A']],
    ['see https://example.com/a', 'see https://example.com/a', ['P', 'A']],
    // File names are no addresses.
    ['edit main.rs and notes.md', 'edit main.rs and notes.md', ['P']],
    ['```html\n<script>window.hacked=7</script>\n```', '', ['DIV', 'DIV', 'SPAN', 'BUTTON', 'PRE', 'CODE']],
  ];
  for (const [answer, text, tags] of cases) {
    gateway.script([answer]);
    await typeAndEnter(page, 'show it');
    await waitIdle(page);
    const body = lastBody(page);
    const made = await body.evaluate((element) => [...element.querySelectorAll('*')].filter((e) => !e.parentElement.closest('code')).map((e) => e.tagName));
    assert.deepEqual(made, tags, answer);
    if (text) assert.equal(await body.textContent(), text, answer);
    else assert.equal(await body.locator('pre code').textContent(), answer.split('\n')[1], answer);
    assert.equal(await body.locator('code *:not(span)').count(), 0, answer);
  }
  assert.equal(await page.locator('#thread img, #thread script, #thread iframe, #thread a[href^="javascript" i], #thread a[href^="data" i]').count(), 0);
  assert.equal(await page.evaluate(() => window.hacked), undefined);
  assert.deepEqual(problems, []);
  await page.close();
});

// Every piece of an answer of `count` pieces: paragraphs of words, with a
// list and a code block now and then, as a model writes them.
function longAnswer(count) {
  const pieces = [];
  for (let index = 0; pieces.length < count; index++) {
    if (index % 300 === 150) pieces.push('\n\n```js\n', 'const total = items', '.reduce((sum, item) => sum + item.price, 0);\n', '```\n\n');
    else if (index % 300 === 299) pieces.push('\n\n- first point\n', '- second point\n\n');
    else pieces.push(index % 40 === 39 ? 'word.\n\n' : `word${index} `);
  }
  return pieces.slice(0, count);
}

test('a streamed piece repaints only its own message: a selection elsewhere survives, and the thread follows only from its end', async () => {
  await newChat();
  // Answers long enough that the thread scrolls.
  for (let turn = 0; turn < 4; turn++) {
    gateway.script([longAnswer(200).join('')]);
    await turnThroughApi(`question ${turn}`);
  }
  const { page, problems } = await openStudio(context, server);
  await page.waitForFunction(() => document.querySelectorAll('#thread article').length === 8);
  const first = gate();
  const second = gate();
  gateway.script(['Streaming ', () => first.wait(), 'on ', 'and ', 'on, ', () => second.wait(), 'to the end.']);
  await typeAndEnter(page, 'stream it');
  await page.waitForFunction(() => document.querySelector('#thread article.live .body')?.textContent === 'Streaming');

  // The user scrolls up and selects a paragraph of the first answer.
  const selected = await page.evaluate(() => {
    const thread = document.querySelector('#thread');
    thread.scrollTop = 0;
    window.firstAnswer = thread.querySelector('article.assistant');
    window.removed = [];
    new MutationObserver((records) => window.removed.push(...records.flatMap((r) => [...r.removedNodes]))).observe(thread, { childList: true });
    const range = document.createRange();
    range.selectNodeContents(window.firstAnswer.querySelector('.body p'));
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    return getSelection().toString();
  });
  assert.ok(selected.startsWith('word0 word1'));
  first.release();
  await page.waitForFunction(() => document.querySelector('#thread article.live .body')?.textContent === 'Streaming on and on,');
  const unmoved = () =>
    page.evaluate(() => ({
      scrollTop: document.querySelector('#thread').scrollTop,
      selection: getSelection().toString(),
      same: document.querySelector('#thread article.assistant') === window.firstAnswer,
      removed: window.removed.length,
    }));
  assert.deepEqual(await unmoved(), { scrollTop: 0, selection: selected, same: true, removed: 0 });

  // Back at the end, the thread follows the answer as it grows.
  await page.evaluate(() => {
    const thread = document.querySelector('#thread');
    thread.scrollTop = thread.scrollHeight;
  });
  second.release();
  await waitIdle(page);
  assert.equal(await lastBody(page).textContent(), 'Streaming on and on, to the end.');
  const end = await page.evaluate(() => {
    const thread = document.querySelector('#thread');
    return { gap: thread.scrollHeight - thread.scrollTop - thread.clientHeight, selection: getSelection().toString(), removed: window.removed.length };
  });
  assert.ok(end.gap < 2, `the thread is at its end (${end.gap}px short)`);
  // The turn's end removed nothing either: the selection is still there.
  assert.equal(end.selection, selected);
  assert.equal(await page.locator('#thread article.live').count(), 0);
  assert.deepEqual(problems, []);
  await page.close();
});

test('a long answer streams into a 200-message chat about as fast as into an empty chat', async () => {
  const PIECES = 1500;
  const pieces = longAnswer(PIECES);
  const lastWord = pieces.join('').trim().split(/\s+/).at(-1);
  // The model writes a piece or two at a time over about two seconds, so that
  // the page sees the answer grow over many frames and the time is not all
  // in the turn's start and end.
  const paced = pieces.flatMap((piece, index) => (index % 2 === 1 ? [piece, () => delay(2)] : [piece]));

  const { chat_id: longChat } = await newChat();
  for (let turn = 0; turn < 100; turn++) {
    gateway.script([`## Step ${turn}\n\nDone, see \`step${turn}.js\`:\n\n- one\n- two\n\n\`\`\`js\nexport const step = ${turn};\n\`\`\``]);
    await turnThroughApi(`step ${turn}`);
  }
  const { page, problems } = await openStudio(context, server);
  const chatOptions = page.locator('#chats');

  // One stream into the open chat: the seconds from Enter to its first piece
  // on the page (the server reads the chat's history meanwhile), and from
  // there to the whole answer shown, the part the page's drawing decides.
  const stream = async () => {
    gateway.script(paced);
    const sent = performance.now();
    await typeAndEnter(page, 'explain it all');
    await page.waitForFunction(() => document.querySelector('#thread article.live .body')?.textContent.startsWith('word0'));
    const first = performance.now();
    await waitIdle(page);
    const done = performance.now();
    assert.ok((await lastBody(page).textContent()).endsWith(lastWord), 'the whole answer shows');
    return { before: (first - sent) / 1000, streaming: (done - first) / 1000 };
  };
  // The best of five for each, taken in turns, so that a stall of the machine
  // (other tests run beside this one) counts for neither.
  const empty = [];
  const long = [];
  for (let round = 0; round < 5; round++) {
    await page.locator('#new-chat').click();
    await page.waitForFunction(() => document.querySelectorAll('#thread article').length === 0);
    empty.push(await stream());
    await chatOptions.selectOption(String(longChat));
    // A chat opens with its first 200 messages, so this one shows as many each round.
    await page.waitForFunction(() => document.querySelectorAll('#thread article').length === 200);
    long.push(await stream());
  }
  const best = (runs, part) => Math.min(...runs.map((run) => run[part]));
  const seconds = (runs, part) => runs.map((run) => run[part].toFixed(2)).join(', ');
  const ratio = best(long, 'streaming') / best(empty, 'streaming');
  console.log(
    `stream of 1,500 pieces: empty chat ${best(empty, 'streaming').toFixed(2)} s, 200-message chat ${best(long, 'streaming').toFixed(2)} s, ` +
      `ratio ${ratio.toFixed(2)} (runs: ${seconds(empty, 'streaming')} / ${seconds(long, 'streaming')}; ` +
      `first piece after ${seconds(empty, 'before')} / ${seconds(long, 'before')} s)`,
  );
  assert.ok(ratio <= 1.2, `the long chat took ${ratio.toFixed(2)} times as long`);
  assert.deepEqual(problems, []);
  await page.close();
});

test('a failed turn is an error banner with Retry and Settings, also after a reload; an error object in a 200 stream is its message', async () => {
  await newChat();
  const { page, problems } = await openStudio(context, server);
  const refused = { error: { message: 'Incorrect API key provided.', type: 'invalid_request_error', code: 'invalid_api_key' } };
  gateway.script([({ response }) => response.write(`data: ${JSON.stringify(refused)}\n\n`)]);
  const question = 'Why is the sky blue?';
  await typeAndEnter(page, question);
  await waitIdle(page);

  const banner = page.locator('#thread article.msg.failure');
  const showsBanner = async (when) => {
    assert.equal(await banner.count(), 1, when);
    assert.equal(await banner.locator('.body').textContent(), 'Incorrect API key provided.', when);
    assert.equal(await banner.getAttribute('role'), 'alert', when);
    assert.deepEqual(await banner.locator('button').allTextContents(), ['Retry', 'Settings'], when);
    assert.equal(await page.locator('#thread article.msg.assistant').count(), 0, `${when}: no answer bubble`);
    assert.ok(!(await page.locator('#thread').textContent()).includes('{"'), `${when}: no raw JSON`);
  };
  await showsBanner('after the turn');
  await page.reload();
  await page.waitForFunction(() => document.querySelectorAll('#thread article.msg').length === 2);
  await showsBanner('after a reload');

  // Settings opens the dialog at its Model server section.
  await banner.locator('button', { hasText: 'Settings' }).click();
  await page.locator('#settings').waitFor({ state: 'visible' });
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'gateway');
  const heading = await page.locator('#model-server').boundingBox();
  const shown = await page.locator('#settings').boundingBox();
  assert.ok(heading.y >= shown.y && heading.y + heading.height <= shown.y + shown.height, 'the Model server heading is in view');
  await page.keyboard.press('Escape');
  await page.locator('#settings').waitFor({ state: 'hidden' });

  // Retry asks the same question again; the failure never reaches the model.
  gateway.script(['Light scatters.']);
  await banner.locator('button', { hasText: 'Retry' }).click();
  await page.waitForFunction(() => document.querySelectorAll('#thread article.msg').length === 4);
  await waitIdle(page);
  assert.equal(await lastBody(page).textContent(), 'Light scatters.');
  assert.equal(await page.locator('#thread article.msg.user .body').last().textContent(), question);
  const sent = gateway.requests.at(-1).messages.filter((message) => message.role !== 'system');
  assert.deepEqual(sent, [{ role: 'user', content: question }]);
  assert.deepEqual(problems, []);
  await page.close();
});

test('Stop against a model server that never answers ends the turn within a second', async () => {
  await newChat();
  const { page, problems } = await openStudio(context, server);
  // The server takes the request and sends nothing, not even its header,
  // until the client goes away: a local server still loading its model.
  let hungUp;
  const gone = new Promise((resolve) => (hungUp = resolve));
  gateway.script([
    ({ request }) =>
      new Promise((resolve) =>
        request.socket.once('close', () => {
          hungUp();
          resolve();
        }),
      ),
  ]);
  await typeAndEnter(page, 'explain the notes');
  // The wait is counted in the status line, second by second.
  await waitText(page, '#status', 'Waiting for the model server (1 s)');
  await waitText(page, '#status', 'Waiting for the model server (2 s)');
  const stopped = Date.now();
  await page.locator('#send').click();
  await waitIdle(page);
  const took = Date.now() - stopped;
  assert.ok(took < 1500, `the turn ended ${took} ms after Stop`);
  await gone;
  assert.equal(await lastBody(page).innerText(), 'Stopped.');
  assert.equal(await page.locator('#status').textContent(), '');
  assert.deepEqual(problems, []);
  await page.close();
});

// Keeps, in the page, whether the thread ever showed text of a call.
async function watchForCallText(page) {
  await page.evaluate(() => {
    window.callTextSeen = '';
    const thread = document.querySelector('#thread');
    const look = () => {
      const text = thread.textContent;
      if (!window.callTextSeen && /\{"|"path"|"content"/.test(text)) window.callTextSeen = text;
    };
    new MutationObserver(look).observe(thread, { childList: true, subtree: true, characterData: true });
  });
}

// The lines of the newest card: the one in flight, or the last turn's.
const workLines = (page) => page.locator('#thread .work').last().locator('.step').allInnerTexts();

test('a call the model writes as JSON never shows as text: it is a work line while it streams, stopped or not', async () => {
  await newChat();
  // A site, so that the preview has a page to show beside app.js.
  await requestJson(server, 'PUT', '/api/file', { path: 'index.html', content: '<h1>Hi</h1>\n' });
  const { page, problems } = await openStudio(context, server);
  await watchForCallText(page);
  const call = JSON.stringify({ path: 'app.js', content: 'const greet = (name) => `Hello, ${name}!`;\n' });

  // Held inside the call: the line names the file, the answer holds only the prose.
  const held = gate();
  gateway.script(['I will write it.\n', call.slice(0, 9), call.slice(9, 31), () => held.wait(), call.slice(31), '\nDone.']);
  await typeAndEnter(page, 'Write app.js with a friendly greeting');
  await page.locator('#thread .work .step.pending', { hasText: 'Writing app.js…' }).waitFor();
  assert.equal(await page.locator('#thread article.live .body').innerText(), 'I will write it.');
  for (const [width, height] of [[1600, 1000], [1000, 800]]) {
    await page.setViewportSize({ width, height });
    await screenshot(page, `call-writing-line-${width}x${height}.png`);
  }
  await page.setViewportSize(WIDE);
  held.release();
  await waitIdle(page);
  assert.equal(await fileText(server, 'app.js'), 'const greet = (name) => `Hello, ${name}!`;\n');
  assert.equal(await lastBody(page).innerText(), 'I will write it.\n\nDone.\n\nUpdated app.js.');
  // The line became the step that wrote the file.
  assert.equal(await page.locator('#thread .work .step.pending').count(), 0);
  assert.match((await workLines(page)).join('\n'), /write_file app\.js\s+wrote app\.js/);

  // Stopped in the middle of a call: the stop shows, never the fragment.
  gateway.script(['Writing it now.\n', call.slice(0, 40), ({ response }) => once(response, 'close')]);
  await typeAndEnter(page, 'Write app.js again, louder');
  await page.locator('#thread .work .step.pending', { hasText: 'Writing app.js…' }).waitFor();
  await page.locator('#send').click();
  await waitIdle(page);
  assert.equal(await lastBody(page).innerText(), 'Writing it now.\n\nStopped.');
  assert.deepEqual(await workLines(page), ['write_file app.js not carried out']);
  assert.equal(await page.evaluate(() => window.callTextSeen), '');

  // Nor does the stored chat hold any of it.
  await page.reload();
  await lastBody(page).waitFor();
  const thread = await page.locator('#thread').textContent();
  assert.doesNotMatch(thread, /\{"|"path"|"content"/);
  assert.deepEqual(problems, []);
  await page.close();
});
