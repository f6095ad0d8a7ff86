// The studio page in headless Chromium against the whole app with a
// temporary home: boot, the chat column, the stream of a chat turn through a
// scripted model gateway on loopback, builds, the chat list, the settings
// dialog, image attachment and both layouts. Screenshots of the layouts go
// to QM_SCREENSHOTS.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { once } from 'node:events';
import path from 'node:path';
import {
  WIDE,
  editorText,
  fileText,
  gate,
  launchBrowser,
  openStudio,
  requestJson,
  screenshot,
  settle,
  startGateway,
  startServer,
  stopServer,
  texts,
  waitEditorText,
  waitIdle,
  waitText,
} from './harness.mjs';

const NO_SERVER = 'Quillmere did not answer. Check that it is still running, then try again.';
const KEY_SAVED = 'Saved — paste a new key to replace it';

let server;
let gateway;
let browser;
let context;

async function typeAndEnter(page, text) {
  await page.locator('#prompt').fill(text);
  await page.locator('#prompt').press('Enter');
}

// The thread as [role, text] pairs: what the user typed, and each answer as
// it reads (its Markdown rendered, paragraphs a blank line apart).
function thread(page) {
  return page.locator('#thread article.msg').evaluateAll((articles) =>
    articles.map((article) => {
      const body = article.querySelector('.body');
      if (article.classList.contains('user')) return ['user', body.textContent];
      return [article.classList.contains('failure') ? 'error' : 'assistant', body.innerText];
    }),
  );
}

/**
 * A hunk as the server describes it, without context.
 * @param {number} start
 * @param {string[]} removed
 * @param {string[]} added
 */
function hunkLines(start, removed, added, index = 0) {
  return { index, old_start: start, new_start: start, removed, added, context_before: [], context_after: [] };
}

/** The rows of the diffs in a card: hunk headers, and numbered lines as "old|new|mark|text". */
function diffRows(card) {
  return card.locator('.diff-table > *').evaluateAll((rows) =>
    rows.map((row) =>
      row.classList.contains('hunk-head') ? row.querySelector('span').textContent : [...row.children].map((cell) => cell.textContent).join('|'),
    ),
  );
}

function sse(events) {
  return events.map((event) => (typeof event === 'string' ? event : `data: ${JSON.stringify(event)}\n\n`)).join('');
}

// Answers the page's chat requests with a fixed event stream, recording their bodies.
async function cannedChat(page, events) {
  const bodies = [];
  await page.unroute('**/api/chat');
  await page.route('**/api/chat', (route) => {
    bodies.push(route.request().postDataJSON());
    return route.fulfill({ status: 200, contentType: 'text/event-stream', body: sse(events) });
  });
  return bodies;
}

// Records every text the status line shows, so that passing texts can be checked.
async function recordStatus(page) {
  await page.evaluate(() => {
    window.statusLog = [];
    new MutationObserver(() => window.statusLog.push(document.querySelector('#status').textContent)).observe(
      document.querySelector('#status'),
      { childList: true, characterData: true, subtree: true },
    );
  });
}

before(async () => {
  server = await startServer();
  gateway = await startGateway();
  browser = await launchBrowser();
  context = await browser.newContext({ viewport: WIDE });
});

after(async () => {
  await browser?.close();
  gateway?.close();
  await stopServer(server);
});

test('boot draws the stored state, opens the first page and switches panes', async () => {
  await requestJson(server, 'PUT', '/api/file', { path: 'notes.txt', content: 'notes\n' });
  await requestJson(server, 'PUT', '/api/file', { path: 'site/index.html', content: '<h1>Site</h1>\n' });
  const boot = await requestJson(server, 'GET', '/api/bootstrap');
  const { page, problems } = await openStudio(context, server);
  await waitText(page, '#editor-path', 'site/index.html');

  assert.equal(await page.title(), 'Quillmere');
  assert.equal(await page.locator('#folder-label').textContent(), boot.workspace);
  assert.deepEqual(await texts(page, '#modes button.on'), ['Fast']);
  assert.deepEqual(await texts(page, '#chats option'), ['Chat']);
  assert.equal(await page.locator('#chats').inputValue(), String(boot.chat_id));
  assert.equal(await editorText(page), '<h1>Site</h1>\n');
  assert.deepEqual(await texts(page, '#files button.file'), ['▸ site', 'index.html', 'README.md', 'notes.txt']);
  assert.deepEqual(await texts(page, '#files button.file.on'), ['index.html']);
  assert.equal(await page.locator('#preview-url').textContent(), 'site/index.html');
  // The frame loads in the code view too, out of sight.
  await page.frameLocator('#preview').locator('h1', { hasText: 'Site' }).waitFor({ state: 'attached' });
  assert.deepEqual(await thread(page), []);

  assert.equal(await page.locator('#gateway').inputValue(), boot.gateway);
  assert.equal(await page.locator('#workspace').inputValue(), boot.workspace);
  assert.equal(await page.locator('#claude-model').inputValue(), 'claude-sonnet-4-5');
  assert.equal(await page.locator('#token').getAttribute('placeholder'), 'QM_API_TOKEN');
  assert.equal(await page.locator('#claude-key').getAttribute('placeholder'), 'sk-ant-...');

  // A file from the tree opens in the editor; a folder opens nothing.
  await page.locator('#files button.file', { hasText: 'notes.txt' }).click();
  await waitText(page, '#editor-path', 'notes.txt');
  await page.locator('#files button.file.dir').click();
  assert.equal(await page.locator('#editor-path').textContent(), 'notes.txt');

  const panes = [
    ['Memory', 'memory', false],
    ['Links', 'connectors', false],
    ['Git', 'git', true],
    ['Check', 'checks', true],
    ['Rules', 'rules', true],
    ['Jobs', 'jobs', true],
    ['Files', 'tree', true],
  ];
  for (const [label, pane, editorShown] of panes) {
    await page.locator('#nav button', { hasText: label }).click();
    assert.deepEqual(await texts(page, '#nav button.on'), [label]);
    const shown = await page.locator('section.pane').evaluateAll((sections) => sections.filter((s) => !s.hidden).map((s) => s.id));
    assert.deepEqual(shown, [pane]);
    assert.equal(await page.locator('#editor').isVisible(), editorShown, label);
  }
  assert.deepEqual(problems, []);
  await page.close();
});

test('the first-file rule and escaping, case by case', async () => {
  const { page } = await openStudio(context, server);
  const file = (p) => ({ name: p.split('/').pop(), path: p, dir: false, children: [] });
  const dir = (p, children) => ({ name: p.split('/').pop(), path: p, dir: true, children });
  const firstFiles = [
    [[file('index.html'), dir('site', [file('site/index.html')])], 'site/index.html'],
    [[file('README.md'), file('INDEX.HTML')], 'INDEX.HTML'],
    [[dir('web', [file('web/Index.HTML')]), file('index.html')], 'web/Index.HTML'],
    [[file('hello.txt'), file('README.md'), dir('src', [file('src/main.rs')]), file('notes.txt')], 'src/main.rs'],
    [[file('readme.MD'), file('Quillmere.md')], 'readme.MD'],
    [[dir('empty', [])], ''],
    [[], ''],
  ];
  for (const [tree, expected] of firstFiles) {
    assert.equal(await page.evaluate((t) => studio.findFile(t), tree), expected, JSON.stringify(tree));
  }

  assert.equal(await page.evaluate(() => studio.esc(`<a href="x" title='y'>&</a>`)), '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;&lt;/a&gt;');
  await page.close();
});

test('a quick-build button builds the project and opens its preview; the page is busy meanwhile', async () => {
  const { page, problems } = await openStudio(context, server);
  const held = gate();
  const chatRequests = [];
  page.on('request', (request) => request.url().endsWith('/api/chat') && chatRequests.push(request));
  await page.route('**/api/build', async (route) => {
    await held.wait();
    await route.continue();
  });
  await recordStatus(page);
  await page.locator('#hints button', { hasText: 'Website' }).click();
  await waitText(page, '#status', 'Building the project…');
  assert.equal(await page.locator('#send').textContent(), 'Send');
  // Neither Enter nor Send starts anything while the build runs.
  await typeAndEnter(page, 'explain the notes');
  await page.locator('#send').click();
  assert.equal(await page.locator('#prompt').inputValue(), 'explain the notes');
  held.release();

  const folder = 'builds/ceramics-studio-in-lisbon';
  await waitText(page, '#editor-path', `${folder}/index.html`);
  await waitIdle(page);
  assert.deepEqual(chatRequests, []);
  const [question, answer] = await thread(page);
  assert.deepEqual(question, ['user', 'Build a website for a ceramics studio in Lisbon']);
  assert.match(answer[1], /^Built Ceramics studio in Lisbon in builds\/ceramics-studio-in-lisbon\.\n\n/);
  assert.equal(await page.locator('#editor').getAttribute('data-view'), 'split');
  assert.deepEqual(await texts(page, '#views button.on'), ['Split']);
  assert.equal(await page.locator('#preview-url').textContent(), `${folder}/index.html`);
  await page.frameLocator('#preview').locator('h1', { hasText: 'Ceramics studio in Lisbon' }).waitFor();
  assert.ok((await texts(page, '#files button.file.dir')).includes('▸ builds'));
  assert.equal(await page.locator('#status').textContent(), '');

  // The thread says where the message went, with the other way out.
  assert.deepEqual(await texts(page, '#thread .route-note'), [
    `Building a new site in ${folder} — send to the agent instead`,
  ]);
  for (const [width, height] of [[1600, 1000], [1000, 800]]) {
    await page.setViewportSize({ width, height });
    await page.locator('#thread .route-note').scrollIntoViewIfNeeded();
    await screenshot(page, `page-route-${width}x${height}.png`);
  }
  await page.setViewportSize(WIDE);

  // A typed "/site" and the New site action beside Send take the same way;
  // the scaffolder gets the sentence without the prefix.
  await page.unroute('**/api/build');
  let built = page.waitForRequest('**/api/build');
  await typeAndEnter(page, '/site make me an app');
  assert.deepEqual((await built).postDataJSON(), { prompt: 'make me an app' });
  await waitIdle(page);
  built = page.waitForRequest('**/api/build');
  await page.locator('#prompt').fill('A tracker for reading lists');
  await page.locator('#new-site').click();
  assert.deepEqual((await built).postDataJSON(), { prompt: 'A tracker for reading lists' });
  await waitIdle(page);
  assert.deepEqual(chatRequests, []);

  // "send to the agent instead" sends the same message to the agent.
  const bodies = await cannedChat(page, [{ type: 'done' }]);
  await page.locator('#thread .route-note button', { hasText: 'send to the agent instead' }).last().click();
  await waitIdle(page);
  assert.deepEqual(bodies.map((body) => body.message), ['A tracker for reading lists']);
  assert.deepEqual(problems, []);
  await page.close();
});

test('a change to what exists reaches the agent; only a fresh folder asked for something new builds', async () => {
  const { page, problems } = await openStudio(context, server);
  const builds = [];
  page.on('request', (request) => request.url().endsWith('/api/build') && builds.push(request.postDataJSON()));
  const bodies = await cannedChat(page, [{ type: 'done' }]);
  // Each of these once made a new site under builds/ and never reached the model.
  const changes = [
    'Make the site title bigger',
    'Make the greeting in app.js friendlier',
    'Create a helper in app.js',
    'Make the docs clearer',
    'Make the landing page heading blue',
    'Build a dashboard for a delivery fleet',
  ];
  for (const message of changes) {
    await typeAndEnter(page, message);
    await waitIdle(page);
  }
  assert.deepEqual(bodies.map((body) => body.message), changes);
  assert.deepEqual(builds, []);
  assert.equal(await page.locator('#thread .route-note').count(), 0);

  // A new, empty folder: asking for something new builds there, and the
  // same changes still reach the agent.
  const before = await requestJson(server, 'GET', '/api/bootstrap');
  const fresh = path.join(path.dirname(before.workspace), `fresh-${Date.now()}`);
  await requestJson(server, 'POST', '/api/settings', { workspace: fresh });
  for (const message of changes.slice(0, 5)) {
    await typeAndEnter(page, message);
    await waitIdle(page);
  }
  assert.deepEqual(builds, []);
  await typeAndEnter(page, 'Build a dashboard for a delivery fleet');
  await waitIdle(page);
  assert.deepEqual(builds, [{ prompt: 'Build a dashboard for a delivery fleet' }]);
  assert.deepEqual(await texts(page, '#thread .route-note'), [
    'Building a new site in builds/delivery-fleet — send to the agent instead',
  ]);
  assert.equal(bodies.length, changes.length + 5);
  await requestJson(server, 'POST', '/api/settings', { workspace: before.workspace });
  assert.deepEqual(problems, []);
  await page.close();
});

test('other messages go to the chat with the mode, the open file and the switch', async () => {
  const { page } = await openStudio(context, server);
  await page.locator('#files button.file', { hasText: 'notes.txt' }).click();
  await waitText(page, '#editor-path', 'notes.txt');
  const bodies = await cannedChat(page, [{ type: 'done' }]);
  const builds = [];
  page.on('request', (request) => request.url().endsWith('/api/build') && builds.push(request));

  await typeAndEnter(page, '  fix the website  ');
  await waitIdle(page);
  await page.locator('#modes button', { hasText: 'Deep' }).click();
  await page.locator('#background').check();
  await page.locator('#prompt').fill('create apps');
  await page.locator('#send').click();
  await waitIdle(page);

  const common = { open_path: 'notes.txt', image_media: '', image_data: '' };
  assert.deepEqual(bodies, [
    { message: 'fix the website', model: 'fast', background: false, ...common },
    { message: 'create apps', model: 'deep', background: true, ...common },
  ]);
  assert.deepEqual(builds, []);
  assert.equal(await page.locator('#prompt').inputValue(), '');
  await page.close();
});

test('every event type of the stream is drawn, and markup stays text', async () => {
  const { page, problems } = await openStudio(context, server);
  await recordStatus(page);
  await cannedChat(page, [
    { type: 'status', text: 'Step 1 of 4…' },
    { type: 'activity', action: 'search', path: '', detail: 'found <b>3</b>' },
    { type: 'activity', action: 'write_file', path: 'notes.txt', detail: 'wrote' },
    { type: 'file', path: 'notes.txt', checkpoint: 0, since: 0, diff: '- notes\n+ changed', hunks: ['- notes\n+ changed'],
      hunk_details: [hunkLines(1, ['notes'], ['changed'])] },
    { type: 'file', path: 'notes.txt', checkpoint: 0, since: 0, diff: '- notes\n+ again <b>', hunks: ['- notes\n+ again <b>'],
      hunk_details: [{ ...hunkLines(1, ['notes'], ['again <b>']), context_after: ['end'] }] },
    { type: 'delta', text: 'Hel' },
    ': a comment line\n\n',
    'data: {not json\n\n',
    'event: ping\n',
    { type: 'delta', text: 'lo <i>there</i>' },
    { type: 'error', text: 'Boom <img src=x onerror="window.hacked=1">' },
    { type: 'delta', text: ' again' },
    { type: 'mystery', text: 'ignored' },
    { type: 'note', notes: [{ id: 7, title: 'Tabs <b>', body: 'Use tabs', created_at: 1 }] },
    { type: 'done' },
  ]);
  await typeAndEnter(page, 'look at <script>window.hacked=1</script> notes');
  await waitIdle(page);
  // The note the agent saved is in the Memory pane without a reload.
  assert.deepEqual(await page.locator('#note-list .card b').allTextContents(), ['Tabs <b>']);

  assert.deepEqual((await thread(page)).slice(-4), [
    ['user', 'look at <script>window.hacked=1</script> notes'],
    ['assistant', 'Hello <i>there</i>'],
    ['error', 'Boom <img src=x onerror="window.hacked=1">'],
    ['assistant', 'Hello <i>there</i> again'],
  ]);
  assert.equal(await page.locator('#thread script, #thread img, #thread i').count(), 0);
  assert.equal(await page.evaluate(() => window.hacked), undefined);
  const statuses = await page.evaluate(() => window.statusLog);
  assert.deepEqual(statuses.slice(0, 2), ['Working…', 'Step 1 of 4…']);
  assert.equal(await page.locator('#status').textContent(), '');

  // The card stays with the turn's answer: a line per call, then each file
  // once, as its latest change; one not recorded offers nothing to undo.
  const card = page.locator('#thread article.msg').last().locator('.work');
  assert.deepEqual(
    await card.locator('button.step').evaluateAll((steps) => steps.map((step) => [step.dataset.open, step.textContent])),
    [
      ['', 'search found <b>3</b>'],
      ['notes.txt', 'write_file notes.txt wrote'],
    ],
  );
  assert.equal(await card.locator('.file-change').count(), 1);
  assert.equal(await card.locator('.file-change .file-head').innerText(), 'notes.txt\nCannot be undone');
  assert.deepEqual(await diffRows(card), ['Line 1', '1||-|notes', '|1|+|again <b>', '2|2| |end']);
  assert.equal(await card.locator('button.ghost').count(), 0);
  // The file event opened the file; without a checkpoint there is nothing to review.
  assert.equal(await page.locator('#editor-path').textContent(), 'notes.txt');
  assert.equal(await page.locator('#review').isVisible(), false);

  // A step without a path opens nothing.
  await page.locator('#files button.file', { hasText: 'README.md' }).click();
  await waitText(page, '#editor-path', 'README.md');
  // Enter on a file of the tree opens it, and the keyboard goes on in the editor.
  await page.locator('#files button.file', { hasText: 'notes.txt' }).focus();
  await page.keyboard.press('Enter');
  await waitText(page, '#editor-path', 'notes.txt');
  await page.waitForFunction(() => document.activeElement?.closest('.cm-editor') !== null);
  await page.locator('#files button.file', { hasText: 'README.md' }).click();
  await waitText(page, '#editor-path', 'README.md');
  assert.equal(await page.evaluate(() => document.activeElement?.closest('.cm-editor') ?? null), null, 'a click leaves the focus where it was');
  await card.locator('button.step').first().click();
  assert.equal(await page.locator('#editor-path').textContent(), 'README.md');
  await card.locator('button.step').nth(1).click();
  await waitText(page, '#editor-path', 'notes.txt');

  // An empty replace empties the live message.
  await cannedChat(page, [{ type: 'delta', text: 'abc' }, { type: 'replace', text: '' }, { type: 'done' }]);
  await typeAndEnter(page, 'again');
  await waitIdle(page);
  assert.deepEqual((await thread(page)).slice(-2), [
    ['user', 'again'],
    ['assistant', ''],
  ]);
  assert.equal(await page.locator('#thread article.msg').last().locator('.work').count(), 0, 'a new turn starts without steps');
  assert.equal(await page.locator('#thread .work').count(), 1, "the turn before keeps its card");
  assert.deepEqual(problems, []);
  await page.close();
});

test('Plan mode offers "Build this plan" after an answer, and hands the plan over in Fast', async () => {
  const { page, problems } = await openStudio(context, server);
  const planButton = page.locator('#build-plan');
  await page.locator('#modes button', { hasText: 'Plan' }).click();
  await cannedChat(page, [{ type: 'done' }]);
  await typeAndEnter(page, 'plan the notes');
  await waitIdle(page);
  assert.equal(await planButton.count(), 0, 'the thread ends with the question');

  const builds = [];
  await page.route('**/api/build', (route) => {
    builds.push(route.request().postDataJSON());
    return route.fulfill({ status: 200, contentType: 'application/json', body: '{"ok":true,"summary":"Built."}' });
  });
  const plans = [
    ['1. Tidy notes.txt', 'chat'],
    // In a folder with work in it, even a plan to build goes to the agent.
    ['1. Build a website for the bakery', 'chat'],
  ];
  for (const [plan, way] of plans) {
    await page.locator('#modes button', { hasText: 'Plan' }).click();
    const bodies = await cannedChat(page, [{ type: 'delta', text: plan }, { type: 'done' }]);
    await typeAndEnter(page, 'plan the notes');
    await waitIdle(page);
    await planButton.click();
    await waitIdle(page);
    assert.deepEqual(await texts(page, '#modes button.on'), ['Fast']);
    const handedOver = `Carry out this plan:\n${plan}`;
    if (way === 'chat') assert.deepEqual([bodies[1].message, bodies[1].model], [handedOver, 'fast']);
    else assert.deepEqual([bodies.length, builds], [1, [{ prompt: handedOver }]]);
    // Out of Plan mode the button is gone.
    assert.equal(await planButton.count(), 0);
  }
  assert.deepEqual(builds, []);
  assert.deepEqual(problems, []);
  await page.close();
});

test('a failed chat or build request shows a message and returns to idle', async () => {
  const { page } = await openStudio(context, server);
  const failures = [
    ['chat, connection lost', '**/api/chat', (route) => route.abort(), 'explain the notes'],
    ['chat, refused', '**/api/chat', (route) => route.fulfill({ status: 500, body: 'broken' }), 'explain the notes'],
    ['build, connection lost', '**/api/build', (route) => route.abort(), '/site Build a dashboard for a delivery fleet'],
    ['build, not JSON', '**/api/build', (route) => route.fulfill({ status: 200, body: '<html>' }), '/site Build a dashboard for a delivery fleet'],
  ];
  for (const [name, pattern, answer, message] of failures) {
    await page.route(pattern, answer);
    await typeAndEnter(page, message);
    await waitIdle(page);
    assert.deepEqual((await thread(page)).slice(-2), [
      ['user', message],
      ['error', NO_SERVER],
    ], name);
    assert.equal(await page.locator('#status').textContent(), '', name);
    await page.unroute(pattern);
  }
  // Outside a turn or a build, a lost request shows in the status line.
  await page.route('**/api/chats', (route) => route.abort());
  await page.locator('#new-chat').click();
  await waitText(page, '#status', NO_SERVER);
  await page.close();
});

test('an image travels with the next turn only; one over 1,100,000 bytes is refused', async () => {
  const { page, problems } = await openStudio(context, server);
  const image = Buffer.alloc(1100000, 7);
  await page.locator('#image').setInputFiles({ name: 'pixel.png', mimeType: 'image/png', buffer: image });
  await waitText(page, '#status', 'Attached pixel.png. Claude can see it.');
  await page.locator('#image').setInputFiles({ name: 'big.png', mimeType: 'image/png', buffer: Buffer.alloc(1100001) });
  await waitText(page, '#status', 'That image is too large.');

  const bodies = await cannedChat(page, [{ type: 'done' }]);
  await typeAndEnter(page, 'what is in this picture');
  await waitIdle(page);
  await typeAndEnter(page, 'and now');
  await waitIdle(page);
  assert.equal(bodies[0].image_media, 'image/png');
  assert.equal(bodies[0].image_data, image.toString('base64'));
  assert.equal(bodies[1].image_media, '');
  assert.equal(bodies[1].image_data, '');
  assert.equal(await page.locator('#image').inputValue(), '');
  assert.deepEqual(problems, []);
  await page.close();
});

test('the chat list: new, open and delete', async () => {
  await requestJson(server, 'POST', '/api/build', { prompt: 'Build a store for handmade notebooks' });
  const first = await requestJson(server, 'GET', '/api/bootstrap');
  assert.ok(first.messages.length >= 2);
  const { page, problems } = await openStudio(context, server);
  const chatOptions = () => page.locator('#chats option').evaluateAll((options) => options.map((o) => [o.value, o.textContent]));
  const before = await chatOptions();

  await page.locator('#new-chat').click();
  await page.waitForFunction((count) => document.querySelectorAll('#chats option').length === count, before.length + 1);
  const created = (await requestJson(server, 'GET', '/api/bootstrap')).chat_id;
  assert.notEqual(created, first.chat_id);
  assert.equal(await page.locator('#chats').inputValue(), String(created));
  assert.deepEqual((await chatOptions())[0], [String(created), 'New chat']);
  assert.deepEqual(await thread(page), []);

  await page.locator('#chats').selectOption(String(first.chat_id));
  await page.waitForFunction((count) => document.querySelectorAll('#thread article').length === count, first.messages.length);
  assert.deepEqual(await thread(page), first.messages.map((m) => [m.role, m.content]));

  // Declining the question deletes nothing; accepting deletes the open chat.
  const deletes = [];
  page.on('request', (request) => request.method() === 'DELETE' && deletes.push(request.url()));
  const answers = [];
  page.on('dialog', (dialog) => {
    answers.push(dialog.message());
    return answers.length === 1 ? dialog.dismiss() : dialog.accept();
  });
  await page.locator('#delete-chat').click();
  assert.deepEqual(deletes, []);
  await page.locator('#delete-chat').click();
  await page.waitForFunction((count) => document.querySelectorAll('#chats option').length === count, before.length);
  assert.deepEqual(answers, ['Delete this chat?', 'Delete this chat?']);
  assert.deepEqual(deletes, [server.url(`/api/chats/${first.chat_id}`)]);
  assert.ok(!(await chatOptions()).some(([id]) => id === String(first.chat_id)));
  assert.equal(await page.locator('#chats').inputValue(), String(created));
  assert.deepEqual(await thread(page), []);
  assert.deepEqual(problems, []);
  await page.close();
});

test('the settings dialog saves the gateway, the keys, the mode and the folder', async () => {
  const boot = await requestJson(server, 'GET', '/api/bootstrap');
  const elsewhere = path.join(path.dirname(boot.workspace), 'Elsewhere');
  const { page, problems } = await openStudio(context, server);
  await page.locator('#modes button', { hasText: 'Plan' }).click();
  await page.locator('#settings-btn').click();
  await page.locator('#settings').waitFor({ state: 'visible' });
  await page.locator('#gateway').fill(gateway.url);
  await page.locator('#token').fill('gateway-key');
  await page.locator('#workspace').fill(elsewhere);
  await page.locator('#claude-key').fill('claude-key');
  await page.locator('#claude-model').fill('claude-test');
  await page.locator('#settings button', { hasText: 'Save' }).click();
  await page.locator('#settings').waitFor({ state: 'hidden' });

  assert.equal(await page.locator('#token').inputValue(), '');
  assert.equal(await page.locator('#claude-key').inputValue(), '');
  assert.equal(await page.locator('#token').getAttribute('placeholder'), KEY_SAVED);
  assert.equal(await page.locator('#claude-key').getAttribute('placeholder'), KEY_SAVED);
  assert.equal(await page.locator('#folder-label').textContent(), elsewhere);
  assert.equal(await page.locator('#files button').count(), 0, 'the new folder is empty');
  const saved = await requestJson(server, 'GET', '/api/bootstrap');
  assert.deepEqual(
    [saved.gateway, saved.token_set, saved.claude_key_set, saved.claude_model, saved.model, saved.workspace],
    [gateway.url, true, true, 'claude-test', 'plan', elsewhere],
  );
  assert.deepEqual(problems, []);
  await page.close();
  await requestJson(server, 'POST', '/api/settings', { workspace: boot.workspace, model: 'fast' });
});

describe('chat turns through the model gateway', () => {
  before(async () => {
    await requestJson(server, 'POST', '/api/settings', { gateway: gateway.url, token: 'gateway-key', model: 'fast' });
  });

  test('a turn streams into a live message, opens the change for review, reverts a hunk and undoes', async () => {
    await requestJson(server, 'PUT', '/api/file', { path: 'x.txt', content: 'a\nb\nc\n' });
    const { page, problems } = await openStudio(context, server);
    const streamed = gate();
    const call = JSON.stringify({ name: 'write_file', arguments: { path: 'x.txt', content: 'a\nX\nc\nd\n' } });
    gateway.script(['Sure, <b>', 'now</b>. ', () => streamed.wait(), call.slice(0, 20), call.slice(20)]);

    await typeAndEnter(page, 'Change x.txt: <em>second</em> line X, then add d');
    await waitText(page, '#send', 'Stop');
    await page.waitForFunction(() => document.querySelector('#thread article.live .body')?.textContent === 'Sure, <b>now</b>.');
    assert.equal(await page.locator('#thread b, #thread em').count(), 0);
    // A screen reader hears the thread as a log, each message named by its
    // speaker, and the streaming answer only once it is done.
    assert.equal(await page.locator('#thread').getAttribute('role'), 'log');
    assert.equal(await page.locator('#thread article.live').getAttribute('aria-busy'), 'true');
    assert.deepEqual((await page.locator('#thread article.msg').evaluateAll((articles) => articles.map((a) => a.getAttribute('aria-label')))).slice(-2), [
      'You',
      'Quillmere',
    ]);
    streamed.release();

    await waitText(page, '#review-label', 'Review 1 file');
    await waitIdle(page);
    assert.equal(await page.locator('#review').isVisible(), true);
    assert.deepEqual(await texts(page.locator('#review'), 'button'), ['x.txt', 'Keep all', 'Reject all']);
    assert.equal(await page.locator('#editor-path').textContent(), 'x.txt');
    assert.equal(await editorText(page), 'a\nX\nc\nd\n');
    const [, answer] = (await thread(page)).slice(-2);
    assert.match(answer[1], /Updated x\.txt\.$/);
    assert.equal(await page.locator('#thread article.live').count(), 0);
    assert.equal(await page.locator('#thread article[aria-busy="true"]').count(), 0);
    // The file shows once, as one diff with its lines numbered before and after.
    const change = page.locator('#thread article.msg').last().locator('.file-change');
    assert.deepEqual(await texts(change, 'button.ghost'), ['Undo', 'Revert hunk', 'Revert hunk']);
    assert.deepEqual(await diffRows(change), ['Line 2', '1|1| |a', '2||-|b', '|2|+|X', '3|3| |c', 'Line 4', '|4|+|d']);
    await screenshot(page, 'page-chat-turn.png');

    await change.locator('button', { hasText: 'Revert hunk' }).first().click();
    await waitText(page, '#status', 'Reverted a hunk in x.txt');
    assert.equal(await fileText(server, 'x.txt'), 'a\nb\nc\nd\n');
    await waitEditorText(page, 'a\nb\nc\nd\n');
    assert.deepEqual(await texts(change, 'button.ghost'), ['Undo', 'Revert hunk']);
    assert.deepEqual(await diffRows(change), ['Line 4', '2|2| |b', '3|3| |c', '|4|+|d']);

    await change.locator('button', { hasText: 'Undo' }).click();
    await waitText(page, '#status', 'Undid the change to x.txt');
    await waitEditorText(page, 'a\nb\nc\n');
    await settle(page);
    assert.equal(await fileText(server, 'x.txt'), 'a\nb\nc\n');
    // Nothing that no longer applies is offered: no buttons, no review bar.
    assert.equal(await change.locator('.file-head').innerText(), 'x.txt\nUndone');
    assert.equal(await change.locator('button.ghost').count(), 0);
    assert.equal(await page.locator('#review').isVisible(), false);

    // The stored turn comes back with the page, its card as it stands.
    await page.reload();
    await page.waitForFunction(() => document.querySelectorAll('#thread article').length > 0);
    assert.deepEqual((await thread(page)).slice(-2), [
      ['user', 'Change x.txt: <em>second</em> line X, then add d'],
      ['assistant', answer[1]],
    ]);
    const stored = page.locator('#thread article.msg').last().locator('.file-change');
    assert.equal(await stored.locator('.file-head').innerText(), 'x.txt\nUndone');
    assert.equal(await page.locator('#review').isVisible(), false);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a turn over two files is reviewed whole, and its card comes back after a reload with what was done', async () => {
    await requestJson(server, 'PUT', '/api/file', { path: 'x.txt', content: 'a\nb\nc\n' });
    await requestJson(server, 'PUT', '/api/file', { path: 'y.txt', content: 'one\n' });
    const { page, problems } = await openStudio(context, server);
    const undos = [];
    page.on('request', (request) => request.url().endsWith('/api/undo') && undos.push(request.postDataJSON().id));
    const write = (file, content) => JSON.stringify({ name: 'write_file', arguments: { path: file, content } });
    gateway.script([write('x.txt', 'a\nB\nc\n') + write('y.txt', 'one\ntwo\n') + write('x.txt', 'a\nB\nC\n')]);
    await typeAndEnter(page, 'Change x.txt and y.txt');
    await waitText(page, '#review-label', 'Review 2 files');
    await waitIdle(page);
    assert.deepEqual(await texts(page.locator('#review'), 'button'), ['x.txt', 'y.txt', 'Keep all', 'Reject all']);
    const card = page.locator('#thread article.msg').last().locator('.work');
    assert.deepEqual(await texts(card, '.file-head button.link'), ['x.txt', 'y.txt']);
    // x.txt, written twice, is one diff against its text before the turn.
    assert.deepEqual(await diffRows(card.locator('.file-change').first()), ['Line 2', '1|1| |a', '2||-|b', '3||-|c', '|2|+|B', '|3|+|C']);
    for (const [width, height] of [[1600, 1000], [1000, 800]]) {
      await page.setViewportSize({ width, height });
      await screenshot(page, `turn-review-${width}x${height}.png`);
    }

    // A file of the bar opens in the editor.
    await page.locator('#review button.link', { hasText: 'y.txt' }).click();
    await waitText(page, '#editor-path', 'y.txt');
    await page.locator('#review-reject').click();
    await waitText(page, '#status', 'Rejected the changes to 2 files');
    assert.equal(await fileText(server, 'x.txt'), 'a\nb\nc\n');
    assert.equal(await fileText(server, 'y.txt'), 'one\n');
    // Every change of the turn, newest first.
    assert.equal(undos.length, 3);
    assert.deepEqual(undos, [...undos].sort((a, b) => b - a));
    await waitEditorText(page, 'one\n');
    assert.equal(await page.locator('#review').isVisible(), false);
    assert.deepEqual(await texts(card, '.change-state'), ['Undone', 'Undone']);
    assert.equal(await card.locator('button.ghost').count(), 0);

    // A later turn's changes are still open after a reload: the bar and the
    // card's own Undo come back with them.
    gateway.script([write('y.txt', 'one\nkept\n') + write('z.txt', 'z\n')]);
    await typeAndEnter(page, 'Add to y.txt and make z.txt');
    await waitText(page, '#review-label', 'Review 2 files');
    await waitIdle(page);
    await settle(page);
    await page.reload();
    await waitText(page, '#review-label', 'Review 2 files');
    const cards = page.locator('#thread .work');
    const stored = cards.last();
    assert.deepEqual(await texts(cards.nth((await cards.count()) - 2), '.change-state'), ['Undone', 'Undone']);
    assert.deepEqual(await texts(stored, 'button.ghost'), ['Undo', 'Revert hunk', 'Undo', 'Revert hunk']);
    await stored.locator('.file-change', { hasText: 'z.txt' }).locator('button', { hasText: 'Undo' }).click();
    await waitText(page, '#status', 'Undid the change to z.txt');
    assert.equal(await fileText(server, 'z.txt'), undefined);
    await waitText(page, '#review-label', 'Review 1 file');

    // Keep all: the change stays and is no longer offered, after a reload too.
    await page.locator('#review-keep').click();
    await waitText(page, '#status', 'Kept the changes to 1 file');
    assert.equal(await page.locator('#review').isVisible(), false);
    assert.equal(await fileText(server, 'y.txt'), 'one\nkept\n');
    await settle(page);
    await page.reload();
    await page.waitForFunction(() => document.querySelectorAll('#thread .work').length > 0);
    assert.deepEqual(await texts(page.locator('#thread .work').last(), '.change-state'), ['Kept', 'Undone']);
    assert.deepEqual(await diffRows(page.locator('#thread .work').last().locator('.file-change').first()), [
      'Line 2',
      '1|1| |one',
      '|2|+|kept',
    ]);
    assert.equal(await page.locator('#thread .work').last().locator('button.ghost').count(), 0);
    assert.equal(await page.locator('#review').isVisible(), false);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("the chat bar's Undo takes back the chat's latest change, also after a reload", async () => {
    // A chat of its own: the changes of the turns before are not its to undo.
    await requestJson(server, 'POST', '/api/chats', {});
    const { page, problems } = await openStudio(context, server);
    gateway.script([JSON.stringify({ name: 'write_file', arguments: { path: 'x.txt', content: 'z\n' } })]);
    await typeAndEnter(page, 'Replace x.txt with z');
    await waitText(page, '#review-label', 'Review 1 file');
    await waitIdle(page);
    assert.equal(await fileText(server, 'x.txt'), 'z\n');

    await settle(page);
    await page.reload();
    await page.waitForFunction(() => document.querySelectorAll('#thread article').length > 0);
    await page.locator('#undo').click();
    await waitText(page, '#status', 'Undid the change to x.txt');
    assert.equal(await fileText(server, 'x.txt'), 'a\nb\nc\n');
    await waitText(page, '#editor-path', 'x.txt');
    await waitEditorText(page, 'a\nb\nc\n');
    assert.equal(await editorText(page), 'a\nb\nc\n');
    // With nothing left to undo the button asks nothing of the server.
    const undos = [];
    page.on('request', (request) => request.url().endsWith('/api/undo') && undos.push(request));
    await page.locator('#undo').click();
    await waitText(page, '#status', 'Nothing to undo');
    await page.locator('#files button.file', { hasText: 'notes.txt' }).click();
    await waitText(page, '#editor-path', 'notes.txt');
    assert.deepEqual(undos, []);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('Stop ends a running turn: the foreground runs, or the open chat in the background', async () => {
    const { page, problems } = await openStudio(context, server);
    const chatId = await page.evaluate(() => studio.state.chatId);
    const cases = [
      [false, '/api/stop', undefined],
      [true, '/api/jobs/stop', { chat_id: chatId }],
    ];
    for (const [background, route, body] of cases) {
      // The gateway holds its stream until the run lets go of it.
      gateway.script(['Thinking', ({ response }) => once(response, 'close')]);
      await page.locator('#background').setChecked(background);
      await typeAndEnter(page, 'explain the notes');
      await page.waitForFunction(() => document.querySelector('#thread article.live')?.textContent.includes('Thinking'));
      assert.equal(await page.locator('#send').textContent(), 'Stop');
      const stop = page.waitForRequest((request) => request.url().endsWith(route));
      await page.locator('#send').click();
      assert.deepEqual((await stop).postDataJSON() ?? undefined, body);
      await waitIdle(page);
      const [, answer] = (await thread(page)).slice(-2);
      assert.equal(answer[1], 'Thinking\n\nStopped.');
    }
    assert.deepEqual(problems, []);
    await page.close();
  });
});

test('the narrow layout at 1040px and below', async () => {
  const { page, problems } = await openStudio(context, server);
  await screenshot(page, 'page-wide.png');
  const columns = () => page.evaluate(() => getComputedStyle(document.querySelector('#shell')).gridTemplateColumns.split(' '));
  for (const [width, expected] of [
    [1041, 4],
    [1040, 2],
  ]) {
    await page.setViewportSize({ width, height: 900 });
    assert.equal((await columns()).length, expected, `${width}px`);
  }

  await page.setViewportSize({ width: 1000, height: 900 });
  const box = (selector) => page.locator(selector).boundingBox();
  const [header, label, mark, nav, pane, editor, chat] = await Promise.all(
    ['header', '#folder-label', '.mark', 'nav', '#tree', '#editor', '#chat'].map(box),
  );
  const width = await page.evaluate(() => document.documentElement.clientWidth);
  assert.equal((await columns())[0], '68px');
  assert.ok(label.y >= mark.y + mark.height, 'the folder label wraps to a line of its own');
  assert.ok(label.width > width / 2);
  assert.equal(nav.width, 68);
  assert.equal(nav.y, pane.y);
  assert.equal(nav.y + nav.height, editor.y + editor.height, 'the rail spans the pane and the editor');
  assert.equal(pane.x, 68);
  assert.ok(editor.y >= pane.y + pane.height);
  assert.deepEqual([chat.x, chat.width], [0, width]);
  assert.ok(chat.y >= editor.y + editor.height);
  assert.ok(header.height > 52);
  await screenshot(page, 'page-narrow.png');

  // Below 980px a build opens its preview alone.
  await page.setViewportSize({ width: 960, height: 900 });
  await page.locator('#hints button', { hasText: 'Dashboard' }).click();
  await waitText(page, '#editor-path', 'builds/delivery-fleet/index.html');
  assert.equal(await page.locator('#editor').getAttribute('data-view'), 'preview');
  assert.equal(await page.locator('#code-pane').isVisible(), false);
  assert.equal(await page.locator('#preview').isVisible(), true);
  assert.deepEqual(problems, []);
  await page.close();
});
