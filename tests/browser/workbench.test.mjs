// The workbench in headless Chromium against the whole app with a temporary
// home: the file tree and its filter, the editor (colouring, markers,
// completion, snippets, definitions, inline edits, saving), the preview, the
// runner, and the side panes for notes, connectors, git, diagnostics, rules
// and jobs. Git runs against a real repository made in a workspace of its
// own; the diagnostics case needs cargo on the PATH. Screenshots go to
// QM_SCREENSHOTS.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { existsSync } from 'node:fs';
import { chmod, mkdir, rm } from 'node:fs/promises';
import path from 'node:path';
import {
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
  waitIdle,
  waitText,
} from './harness.mjs';

const LINE_HEIGHT = 13 * 1.55;

let server;
let gateway;
let browser;
let context;
let home;

function onPath(program) {
  try {
    execFileSync('sh', ['-c', `command -v ${program}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

function writeFile(relative, content) {
  return requestJson(server, 'PUT', '/api/file', { path: relative, content });
}

// Points the app at a fresh folder beside the default workspace, for the
// cases that need a folder of their own; `after` in the caller points it back.
async function useWorkspace(name) {
  const folder = path.join(path.dirname(home), name);
  await mkdir(folder, { recursive: true });
  await requestJson(server, 'POST', '/api/settings', { workspace: folder, model: 'fast' });
  return folder;
}

async function restoreWorkspace() {
  await requestJson(server, 'POST', '/api/settings', { workspace: home, model: 'fast' });
}

// A booted studio page whose first file has finished opening, so that it
// cannot land on top of a file the test opens.
async function studio() {
  const opened = await openStudio(context, server);
  await settle(opened.page);
  return opened;
}

async function openInEditor(page, relative) {
  await page.evaluate((p) => studio.openFile(p), relative);
  await waitText(page, '#editor-path', relative);
}

function editorText(page) {
  return page.locator('#code').inputValue();
}

// Puts the caret (or a selection) into the text area.
function select(page, start, end = start) {
  return page.evaluate(([s, e]) => {
    document.querySelector('#code').focus();
    document.querySelector('#code').setSelectionRange(s, e);
  }, [start, end]);
}

function showPane(page, label) {
  return page.locator('#nav button', { hasText: label }).click();
}

// Records every text an element shows, so that passing texts can be checked.
async function recordTexts(page, selector) {
  await page.evaluate((s) => {
    window.seen ??= {};
    window.seen[s] = [];
    new MutationObserver(() => window.seen[s].push(document.querySelector(s).textContent)).observe(document.querySelector(s), {
      childList: true,
      characterData: true,
      subtree: true,
    });
  }, selector);
}

function seenTexts(page, selector) {
  return page.evaluate((s) => window.seen[s], selector);
}

// Answers the page's chat requests with an empty turn, recording their bodies.
async function recordChat(page) {
  const bodies = [];
  await page.route('**/api/chat', (route) => {
    bodies.push(route.request().postDataJSON());
    return route.fulfill({ status: 200, contentType: 'text/event-stream', body: 'data: {"type":"done"}\n\n' });
  });
  return bodies;
}

before(async () => {
  server = await startServer();
  gateway = await startGateway();
  browser = await launchBrowser();
  context = await browser.newContext();
  home = (await requestJson(server, 'GET', '/api/bootstrap')).workspace;
  await requestJson(server, 'POST', '/api/settings', { gateway: gateway.url, token: 'gateway-key', model: 'fast' });
});

after(async () => {
  await browser?.close();
  gateway?.close();
  await stopServer(server);
});

test('the tree filter, opening and saving a file, and a failed save', async () => {
  await writeFile('src/app.rs', 'fn main() {}\n');
  await writeFile('src/util/math.rs', 'pub fn add() {}\n');
  await writeFile('notes.txt', 'first\n');
  const { page, problems } = await studio();
  const tree = () => texts(page, '#files button.file');
  const filter = (text) => page.locator('#filter').fill(text);
  assert.equal(await page.locator('#filter').getAttribute('placeholder'), 'Filter files');
  const full = await tree();

  const cases = [
    ['math', ['▸ src', '▸ util', 'math.rs']],
    ['  APP.RS ', ['▸ src', 'app.rs']],
    ['util', ['▸ src', '▸ util', 'math.rs']],
    ['src/', ['▸ src', '▸ util', 'math.rs', 'app.rs']],
  ];
  for (const [text, shown] of cases) {
    await filter(text);
    assert.deepEqual(await tree(), shown, text);
  }
  await filter('nothing-like-this');
  assert.deepEqual(await texts(page, '#files'), ['No matching files.']);
  await filter('');
  assert.deepEqual(await tree(), full);

  await filter('notes');
  await page.locator('#files button.file', { hasText: 'notes.txt' }).click();
  await waitText(page, '#editor-path', 'notes.txt');
  assert.deepEqual(await texts(page, '#files button.file.on'), ['notes.txt']);
  assert.equal(await editorText(page), 'first\n');
  await select(page, 5);
  await page.locator('#code').pressSequentially(' & <more>');
  await page.locator('#save-file').click();
  await waitText(page, '#status', 'Saved notes.txt');
  assert.equal(await fileText(server, 'notes.txt'), 'first & <more>\n');
  assert.equal(await page.locator('#status.err').count(), 0);

  // A file that cannot be read is not opened; the editor keeps its text.
  await page.evaluate(() => studio.openFile('missing.txt'));
  assert.equal(await page.locator('#editor-path').textContent(), 'notes.txt');
  assert.equal(await editorText(page), 'first & <more>\n');

  // A save the server refuses says so in the danger colour and changes nothing.
  await page.evaluate(() => {
    document.querySelector('#code').value = 'x'.repeat(1000001);
  });
  await page.locator('#save-file').click();
  await waitText(page, '#status', 'Could not save notes.txt: file is larger than 1 MB');
  assert.equal(await page.locator('#status.err').count(), 1);
  assert.equal(await fileText(server, 'notes.txt'), 'first & <more>\n');
  await page.route('**/api/file', (route) => (route.request().method() === 'PUT' ? route.abort() : route.continue()));
  await page.locator('#save-file').click();
  await waitText(page, '#status', 'Could not save notes.txt: Quillmere did not answer. Check that it is still running, then try again.');
  assert.deepEqual(problems, [`request failed: ${server.url('/api/file')}`, 'console: Failed to load resource: net::ERR_FAILED']);
  await page.close();
});

test('colouring, language keys, local insertions and the word at the caret, case by case', async () => {
  const { page } = await studio();
  const lines = [
    ['let x = "a//b"; // note', 'rs', '<span class="kw">let</span> x = <span class="str">&quot;a//b&quot;</span>; <span class="cm">// note</span>'],
    ['# heading', 'py', '<span class="cm"># heading</span>'],
    ['# heading', 'rs', '# heading'],
    ['see http://example.com', 'txt', 'see http:<span class="cm">//example.com</span>'],
    ["don't <b>", 'md', 'don<span class="str">&#39;t &lt;b&gt;</span>'],
    ['"a\\"b" + c', 'js', '<span class="str">&quot;a\\&quot;b&quot;</span> + c'],
    ['"open \\', 'js', '<span class="str">&quot;open \\</span>'],
    ['x1 = 42 + y_2', 'py', 'x1 = <span class="num">42</span> + y_2'],
    ['def f(): return None', 'py', '<span class="kw">def</span> f(): <span class="kw">return</span> None'],
    ['<div>', 'html', '&lt;<span class="kw">div</span>&gt;'],
    ['', 'rs', ' '],
  ];
  for (const [line, lang, html] of lines) {
    assert.equal(await page.evaluate(([l, g]) => studio.highlightLine(l, g), [line, lang]), html, `${lang}: ${line}`);
  }

  const languages = [
    ['src/main.rs', 'rs'],
    ['App.JSX', 'js'],
    ['tool.mjs', 'js'],
    ['view.tsx', 'ts'],
    ['Makefile', 'txt'],
    ['rs', 'rs'],
    ['PY', 'py'],
    ['old.v2/notes', 'txt'],
    ['x.constructor', 'txt'],
  ];
  for (const [file, lang] of languages) assert.equal(await page.evaluate((f) => studio.languageOf(f), file), lang, file);

  // The caret is at the end of the text unless given.
  const inserts = [
    ['fn', ' name() {\n    \n}'],
    ['    match', ' value {\n    _ => {}\n}'],
    ['def', ' name():\n    '],
    ['fn main', ''],
    ['xfn', ''],
    ['  ab', ''],
    ['    let total = 1;\n    let t', 'otal = 1;'],
    ['print(a)\nprint(b)\nprint(', 'a)'],
    ['call(one)\ncall(', 'one)'],
    ['call(one, two)', 'one, two)', 5],
  ];
  for (const [text, expected, caret = text.length] of inserts) {
    assert.equal(await page.evaluate(([t, c]) => studio.localInsert(t, c), [text, caret]), expected, JSON.stringify(text));
  }

  const words = [
    ['let render_all = 1', 6, 'render_all'],
    ['let render_all = 1', 14, 'render_all'],
    ['a + b', 0, ''],
    ['f(x)', 2, ''],
    ['grüße(1)', 3, 'grüße'],
  ];
  for (const [text, index, word] of words) assert.equal(await page.evaluate(([t, i]) => studio.wordAt(t, i), [text, index]), word, text);
  await page.close();
});

test('painting: line numbers, markers by exact path, layers level with the scroll, and the time of one paint', async () => {
  const numbered = Array.from({ length: 60 }, (_, i) => `let v${i + 1} = ${i + 1};`).join('\n');
  await writeFile('src/lines.rs', numbered);
  const { page, problems } = await studio();
  await openInEditor(page, 'src/lines.rs');
  const rows = () => texts(page, '#gutter > div');
  const body = await page.locator('#editor-body').boundingBox();

  // Every line in view has its number and its colours, from the top.
  const shown = await rows();
  assert.deepEqual(shown, shown.map((_, i) => String(i + 1)));
  const lastRow = await page.locator('#gutter > div').last().boundingBox();
  assert.ok(lastRow.y + lastRow.height >= body.y + body.height, 'the rows fill the view');
  assert.equal(await page.locator('#highlight .kw').count(), shown.length);

  // Markers count for the path exactly as they name it.
  const marked = (markers) =>
    page.evaluate((m) => {
      studio.state.markers = m;
      studio.paint();
      return [...document.querySelectorAll('#gutter .bad')].map((row) => row.textContent);
    }, markers);
  assert.deepEqual(await marked([{ path: 'src/lines.rs', line: 3 }, { path: 'src/lines.rs', line: 7 }, { path: 'other.rs', line: 4 }]), ['3', '7']);
  assert.deepEqual(await marked([{ path: 'src\\lines.rs', line: 3 }]), []);
  assert.deepEqual(await marked([]), []);

  // After a scroll, row n of the gutter and line n of the colours sit where line n of the text does.
  await page.locator('#code').evaluate((code) => {
    code.scrollTop = 300;
  });
  await page.waitForFunction(() => document.querySelector('#gutter').style.transform !== 'translateY(0px)');
  const row = await page.locator('#gutter > div', { hasText: /^20$/ }).boundingBox();
  assert.ok(Math.abs(row.y - (body.y + 16 + 19 * LINE_HEIGHT - 300)) < 1, `row 20 at ${row.y}`);
  const [gutterMove, highlightMove] = await page.evaluate(() =>
    ['#gutter', '#highlight'].map((s) => document.querySelector(s).style.transform),
  );
  assert.equal(highlightMove, gutterMove.replace('translateY(', 'translate(0px, '));

  // One paint of a 5,000-line file, as on every keystroke, layout included.
  const timings = await page.evaluate(() => {
    const code = document.querySelector('#code');
    code.value = Array.from({ length: 5000 }, (_, i) => `    let value_${i} = compute("item ${i}", ${i}); // step ${i}`).join('\n');
    code.scrollTop = 0;
    const runs = [];
    for (let run = 0; run < 7; run += 1) {
      const start = performance.now();
      studio.paint();
      document.body.offsetHeight;
      runs.push(performance.now() - start);
    }
    return runs;
  });
  const sorted = [...timings].sort((a, b) => a - b);
  console.log(
    `paint of 5,000 lines: first ${timings[0].toFixed(1)} ms, median ${sorted[3].toFixed(1)} ms, ` +
      `all ${timings.map((t) => t.toFixed(1)).join(' ')} ms`,
  );
  assert.equal((await rows())[0], '1');

  // At the end of a long file the last row still meets the last line, without drift.
  await page.locator('#code').evaluate((code) => {
    code.scrollTop = code.scrollHeight;
  });
  await page.waitForFunction(() => document.querySelector('#gutter > div:last-child').textContent === '5000');
  const [clientHeight, last] = await Promise.all([
    page.locator('#code').evaluate((code) => code.clientHeight),
    page.locator('#gutter > div').last().boundingBox(),
  ]);
  assert.ok(Math.abs(last.y + last.height - (body.y + clientHeight - 16)) < 1, `last row ends at ${last.y + last.height}`);
  assert.match(await page.locator('#highlight').textContent(), /value_4999 = compute\("item 4999", 4999\); \/\/ step 4999$/);
  assert.deepEqual(problems, []);
  await page.close();
});

test('completion: ghost text after a pause, taken with Tab; stale offers are dropped', async () => {
  await writeFile('src/render.rs', 'pub fn render_all() {}\npub fn render_one() {}\n');
  await writeFile('src/main.rs', 'fn main() {\n    \n}\n');
  const { page, problems } = await studio();
  const asked = [];
  page.on('request', (request) => request.url().endsWith('/api/complete') && asked.push(request.postDataJSON()));
  await openInEditor(page, 'src/main.rs');
  await recordTexts(page, '#ghost');
  await select(page, 16);
  // The page's clock stands still while keys are typed, so however slowly the
  // machine delivers them, the only pause the page sees is the one run here.
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);
  const pauseAfterTyping = async () => {
    await page.clock.runFor(400);
  };
  await page.locator('#code').pressSequentially('ren', { delay: 40 });
  await pauseAfterTyping();
  await waitText(page, '#ghost', 'Tab to insert: der_all');
  assert.deepEqual(asked, [{ path: 'src/main.rs', before: 'fn main() {\n    ren', after: '\n}\n', model: false }]);
  await page.locator('#code').press('Tab');
  assert.equal(await editorText(page), 'fn main() {\n    render_all\n}\n');
  assert.equal(await page.locator('#code').evaluate((code) => code.selectionStart), 26);
  assert.equal(await page.locator('#ghost').textContent(), '');
  assert.equal(await page.locator('#highlight').textContent(), 'fn main() {\n    render_all\n}\n ');

  // A reply that comes back after newer typing is never shown.
  const held = gate();
  const asking = gate();
  await page.route('**/api/complete', async (route) => {
    if (route.request().postDataJSON().before.endsWith('ren')) {
      asking.release();
      await held.wait();
    }
    await route.continue();
  });
  const shownBefore = (await seenTexts(page, '#ghost')).length;
  await page.locator('#code').press('Enter');
  await page.locator('#code').pressSequentially('ren');
  await pauseAfterTyping();
  await asking.wait();
  await page.locator('#code').pressSequentially('der_o');
  await pauseAfterTyping();
  await waitText(page, '#ghost', 'Tab to insert: ne');
  held.release();
  await settle(page);
  await page.clock.resume();
  assert.equal(await page.locator('#ghost').textContent(), 'Tab to insert: ne');
  assert.deepEqual((await seenTexts(page, '#ghost')).slice(shownBefore).filter(Boolean), ['Tab to insert: ne']);

  // Opening another file withdraws the offer made for this one.
  await openInEditor(page, 'notes.txt');
  assert.equal(await page.locator('#ghost').textContent(), '');
  await select(page, 0);
  await page.locator('#code').press('Tab');
  assert.equal(await page.locator('#code').evaluate((code) => code === document.activeElement), false, 'Tab moved on');
  assert.equal(await editorText(page), await fileText(server, 'notes.txt'));
  assert.deepEqual(problems, []);
  await page.close();
});

test('Tab inserts a snippet or the rest of a matching line, before any offer arrives', async () => {
  await writeFile('src/tab.rs', '    let total = compute(1);\n');
  const { page, problems } = await studio();
  await openInEditor(page, 'src/tab.rs');
  await select(page, 28);
  await page.locator('#code').pressSequentially('    let t');
  await page.locator('#code').press('Tab');
  await page.locator('#code').press('Enter');
  await page.locator('#code').pressSequentially('fn');
  await page.locator('#code').press('Tab');
  const text = await editorText(page);
  assert.equal(text, '    let total = compute(1);\n    let total = compute(1);\nfn name() {\n    \n}');
  assert.equal(await page.locator('#code').evaluate((code) => code.selectionStart), text.length);
  assert.equal(await page.locator('#gutter > div').count(), 5);
  assert.deepEqual(problems, []);
  await page.close();
});

test('Ctrl-click on a name opens its definition with its line at the top', async () => {
  const filler = Array.from({ length: 39 }, (_, i) => `// line ${i + 1}`).join('\n');
  await writeFile('src/defs.rs', `${filler}\npub fn render_page() {}\n${filler}\n`);
  await writeFile('src/use.rs', 'render_page();\nx + y\n');
  const { page, problems } = await studio();
  const lookups = [];
  page.on('request', (request) => request.url().includes('/api/definition') && lookups.push(new URL(request.url()).searchParams.get('name')));
  await openInEditor(page, 'src/use.rs');

  // "x" is one character: no lookup.
  await page.locator('#code').click({ modifiers: ['Control'], position: { x: 19, y: 16 + LINE_HEIGHT * 1.5 } });
  await page.locator('#code').click({ position: { x: 40, y: 16 + LINE_HEIGHT / 2 } });
  assert.deepEqual(lookups, []);
  await page.locator('#code').click({ modifiers: ['Control'], position: { x: 40, y: 16 + LINE_HEIGHT / 2 } });
  await waitText(page, '#editor-path', 'src/defs.rs');
  assert.deepEqual(lookups, ['render_page']);
  const caret = await page.locator('#code').evaluate((code) => [code.selectionStart, code === document.activeElement]);
  const offset = (await editorText(page)).indexOf('pub fn render_page');
  assert.deepEqual(caret, [offset, true]);
  const scrolled = await page.locator('#code').evaluate((code) => code.scrollTop);
  assert.ok(Math.abs(scrolled - 39 * LINE_HEIGHT) < 1, `scrolled to ${scrolled}`);
  const [body, row] = await Promise.all([
    page.locator('#editor-body').boundingBox(),
    page.locator('#gutter > div', { hasText: /^40$/ }).boundingBox(),
  ]);
  assert.ok(Math.abs(row.y - (body.y + 16)) < 1, 'line 40 is at the top');
  assert.deepEqual(problems, []);
  await page.close();
});

test('the preview: a page, a CSS file previews its folder page, views, Reload and the sandbox', async () => {
  const { page, problems } = await studio();
  await writeFile('site/index.html', '<link rel="stylesheet" href="styles.css"><h1>Studio</h1>\n');
  await writeFile('site/styles.css', 'h1 { color: rgb(1, 2, 3); }\n');
  const loads = [];
  page.on('request', (request) => request.url().includes('/preview/site/index.html') && loads.push(new URL(request.url()).search));
  const frame = page.frameLocator('#preview');
  assert.equal(await page.locator('#preview').getAttribute('sandbox'), 'allow-scripts allow-forms allow-popups');

  await openInEditor(page, 'notes.txt');
  await openInEditor(page, 'site/index.html');
  assert.equal(await page.locator('#preview-url').textContent(), 'site/index.html');
  await page.locator('#views button', { hasText: 'Split' }).click();
  await frame.locator('h1', { hasText: 'Studio' }).waitFor();
  assert.equal(await frame.locator('h1').evaluate((h1) => getComputedStyle(h1).color), 'rgb(1, 2, 3)');
  const preview = page.frames().find((f) => f.url().includes('/preview/'));
  assert.equal(await preview.evaluate(() => window.origin), 'null', 'the page never counts as the studio');

  await openInEditor(page, 'site/styles.css');
  await openInEditor(page, 'notes.txt');
  assert.equal(await page.locator('#preview-url').textContent(), 'site/index.html');
  assert.deepEqual(loads, ['']);
  await screenshot(page, 'workbench-split.png');

  await page.locator('#preview-reload').click();
  await page.waitForFunction(() => document.querySelector('#preview').src.includes('?t='));
  await frame.locator('h1', { hasText: 'Studio' }).waitFor();
  assert.equal(loads.length, 2);
  assert.match(loads[1], /^\?t=\d+$/);

  const views = [
    ['Code', true, false],
    ['Preview', false, true],
    ['Split', true, true],
  ];
  for (const [label, code, shown] of views) {
    await page.locator('#views button', { hasText: label }).click();
    assert.equal(await page.locator('#editor').getAttribute('data-view'), label.toLowerCase());
    assert.deepEqual(await texts(page, '#views button.on'), [label]);
    assert.deepEqual([await page.locator('#code').isVisible(), await page.locator('#preview').isVisible()], [code, shown], label);
  }
  assert.deepEqual(problems, []);
  await page.close();
});

test('the runner shows the output, and offers "Fix this" for a failed command', async () => {
  const { page, problems } = await studio();
  const fix = page.locator('#fix-run');
  const chats = await recordChat(page);
  const run = async (command) => {
    await page.locator('#command').fill(command);
    await page.locator('#runner button', { hasText: 'Run' }).click();
    await page.waitForFunction(() => document.querySelector('#run-out').textContent !== 'Running…');
  };
  assert.equal(await page.locator('#command').getAttribute('placeholder'), 'Run here, for example echo hello');
  assert.equal(await fix.isVisible(), false);

  const cases = [
    ['  echo hello ', 'hello\n(exit 0)', false],
    ['echo "<b>x</b>" >&2; exit 3', '<b>x</b>\n(exit 3)', true],
    ['rm -rf build', 'that command is blocked', true],
    ['true', '(exit 0)', false],
  ];
  for (const [command, output, failed] of cases) {
    await run(command);
    assert.equal(await page.locator('#run-out').textContent(), output, command);
    assert.equal(await fix.isVisible(), failed, command);
  }
  assert.equal(await page.locator('#run-out b').count(), 0);

  // While a command runs the output reads "Running…" and Fix this is hidden.
  await run('exit 1');
  const held = gate();
  await page.route('**/api/run', async (route) => {
    await held.wait();
    await route.continue();
  });
  await page.locator('#command').fill("printf '%2000s' tail; exit 1");
  await page.locator('#runner button', { hasText: 'Run' }).click();
  await waitText(page, '#run-out', 'Running…');
  assert.equal(await fix.isVisible(), false);
  held.release();
  await page.waitForFunction(() => document.querySelector('#run-out').textContent.endsWith('(exit 1)'));

  // The chat gets the command and the first 1,500 characters of the output.
  await fix.click();
  await waitIdle(page);
  const output = `${' '.repeat(1996)}tail\n(exit 1)`;
  assert.equal(await page.locator('#run-out').textContent(), output);
  assert.deepEqual(
    chats.map((body) => body.message),
    [`The command \`printf '%2000s' tail; exit 1\` failed in this folder.\n${output.slice(0, 1500)}\nFix the project so the command succeeds.`],
  );
  assert.deepEqual(problems, []);
  await page.close();
});

test('an inline edit of the selection is applied with a checkpoint and undone; a refused one changes nothing', async () => {
  await writeFile('words.txt', 'alpha\nbeta\ngamma\n');
  const { page, problems } = await studio();
  await openInEditor(page, 'words.txt');
  assert.equal(await page.locator('#inline').isVisible(), false);
  await page.locator('#inline-btn').click();
  assert.equal(await page.locator('#inline').isVisible(), true);
  assert.equal(await page.locator('#inline-ask').getAttribute('placeholder'), 'Change the selection, or the whole file');

  // A blank instruction is refused by the server: the text stays.
  await select(page, 6, 10);
  await page.locator('#inline button', { hasText: 'Apply' }).click();
  await waitText(page, '#status', 'Say what to change.');
  assert.equal(await editorText(page), 'alpha\nbeta\ngamma\n');

  gateway.script(['```\nBETA\n```']);
  await select(page, 6, 10);
  await page.locator('#inline-ask').fill('upper case');
  await page.locator('#inline-ask').press('Enter');
  await waitText(page, '#status', 'Updated words.txt');
  const prompt = gateway.requests.at(-1).messages[0].content;
  assert.match(prompt, /Instruction: upper case\n\nSelected:\nbeta$/);
  assert.equal(await editorText(page), 'alpha\nBETA\ngamma\n');
  assert.equal(await fileText(server, 'words.txt'), 'alpha\nBETA\ngamma\n');
  assert.equal(await page.locator('#inline').isVisible(), false);
  const step = page.locator('.work .step');
  assert.equal(await step.locator('.step-open').textContent(), 'inline words.txtInline edit');
  assert.deepEqual(await texts(step, 'pre.diff'), ['- beta+ BETA', '- beta+ BETA']);

  await step.locator('button', { hasText: 'Undo this change' }).click();
  await waitText(page, '#status', 'Restored words.txt');
  await page.waitForFunction(() => document.querySelector('#code').value === 'alpha\nbeta\ngamma\n');
  assert.equal(await fileText(server, 'words.txt'), 'alpha\nbeta\ngamma\n');

  // An edit that answers after another file was opened leaves that file's text alone.
  const held = gate();
  gateway.script([() => held.wait(), 'whole new text']);
  await page.locator('#inline-btn').click();
  await select(page, 0);
  await page.locator('#inline-ask').fill('rewrite');
  await page.locator('#inline-ask').press('Enter');
  await waitText(page, '#status', 'Editing…');
  await openInEditor(page, 'notes.txt');
  held.release();
  await waitText(page, '#status', 'Updated words.txt');
  assert.equal(await fileText(server, 'words.txt'), 'whole new text');
  assert.equal(await editorText(page), await fileText(server, 'notes.txt'));
  assert.deepEqual(problems, []);
  await page.close();
});

test('notes are saved and deleted in the Memory pane', async () => {
  const { page, problems } = await studio();
  await showPane(page, 'Memory');
  assert.deepEqual(await texts(page, '#note-list'), ['No notes yet.']);
  await page.locator('#note-title').fill('Deploy <b>steps</b>');
  await page.locator('#note-body').fill('  run the build\nthen upload  ');
  await page.locator('#note-form button', { hasText: 'Save note' }).click();
  await page.locator('#note-list .card').waitFor();
  assert.deepEqual(await texts(page, '#note-list .card b'), ['Deploy <b>steps</b>']);
  assert.deepEqual(await texts(page, '#note-list .card p'), ['run the build\nthen upload']);
  assert.deepEqual([await page.locator('#note-title').inputValue(), await page.locator('#note-body').inputValue()], ['', '']);

  await page.locator('#note-body').fill('untitled');
  await page.locator('#note-title').fill('');
  await page.locator('#note-form button', { hasText: 'Save note' }).click();
  await page.waitForFunction(() => document.querySelectorAll('#note-list .card').length === 2);
  assert.deepEqual(await texts(page, '#note-list .card b'), ['Note', 'Deploy <b>steps</b>']);

  await page.locator('#note-list .card', { hasText: 'Deploy' }).locator('button', { hasText: 'Delete' }).click();
  await page.waitForFunction(() => document.querySelectorAll('#note-list .card').length === 1);
  assert.deepEqual(
    (await requestJson(server, 'GET', '/api/notes')).notes.map((note) => note.body),
    ['untitled'],
  );
  await page.locator('#note-list button', { hasText: 'Delete' }).click();
  await waitText(page, '#note-list', 'No notes yet.');
  assert.deepEqual(problems, []);
  await page.close();
});

test('connectors: saved with the secret fields emptied and "saved" shown, and tested', async () => {
  const { page, problems } = await studio();
  const puts = [];
  page.on('request', (request) => request.url().endsWith('/api/connectors') && puts.push(request.postDataJSON()));
  const card = (title) => page.locator('#connector-form .card', { has: page.locator('b', { hasText: new RegExp(`^${title}$`) }) });
  const field = (key) => page.locator(`#connector-form [data-key="${key}"]`);
  await showPane(page, 'Links');
  assert.deepEqual(await texts(page, '#connector-form .card b'), [
    'GitHub',
    'X / Twitter',
    'LinkedIn',
    'Hashnode',
    'Dev.to',
    'Reddit',
    'Reddit secret',
    'Telegram',
    'Discord',
    'Mastodon',
  ]);
  assert.equal(await page.locator('#connector-form .ok').count(), 0);
  assert.deepEqual(await page.locator('#connector-form [data-test]').evaluateAll((buttons) => buttons.map((b) => b.dataset.test)), [
    'github',
    'x',
    'linkedin',
    'hashnode',
    'devto',
    'reddit',
    'reddit',
    'telegram',
    'discord',
    'mastodon',
  ]);

  await field('github_token').fill('  ghp-secret ');
  await field('github_repo').fill('me/site');
  await field('discord_webhook').fill('https://discord.invalid/hook');
  await field('reddit_password').fill('hunter2');
  await page.locator('#connector-form button', { hasText: 'Save connectors' }).click();
  await waitText(page, '#connector-msg', 'Connectors saved on this PC.');
  assert.equal(await page.locator('#connector-msg').getAttribute('class'), 'ok');
  assert.deepEqual(puts, [
    { github_token: 'ghp-secret', github_repo: 'me/site', reddit_password: 'hunter2', discord_webhook: 'https://discord.invalid/hook' },
  ]);
  const secrets = await page.locator('#connector-form input[type="password"]').evaluateAll((inputs) => inputs.map((input) => input.value));
  assert.equal(secrets.length, 11);
  assert.ok(secrets.every((value) => value === ''));
  assert.equal(await field('github_repo').inputValue(), 'me/site');
  assert.deepEqual(await texts(card('GitHub'), '.ok'), ['saved']);
  assert.deepEqual(await texts(card('Discord'), '.ok'), ['saved']);
  assert.equal(await card('X / Twitter').locator('.ok').count(), 0);

  // Saving again with the secrets left empty keeps them.
  await page.locator('#connector-form button', { hasText: 'Save connectors' }).click();
  await page.waitForFunction(() => document.querySelectorAll('#connector-form .ok').length === 2);
  assert.deepEqual(puts.at(-1), { github_repo: 'me/site' });
  assert.equal((await requestJson(server, 'GET', '/api/connectors')).github, true);

  // Test saves what was typed first, keeps the text fields, and colours the answer.
  const tests = [
    ['Discord', 'Webhook is saved. A test message is not sent.', 'ok'],
    ['X / Twitter', 'X user token is not saved in Connectors', 'err'],
  ];
  for (const [title, message, kind] of tests) {
    await card(title).locator('button', { hasText: 'Test' }).click();
    await waitText(page, '#connector-msg', message);
    assert.equal(await page.locator('#connector-msg').getAttribute('class'), kind);
  }
  await field('telegram_chat').fill('42');
  await card('Telegram').locator('button', { hasText: 'Test' }).click();
  await waitText(page, '#connector-msg', 'Telegram bot token is not saved in Connectors');
  assert.equal(await field('telegram_chat').inputValue(), '42');
  assert.equal((await requestJson(server, 'GET', '/api/connectors')).telegram_chat, '42');
  await screenshot(page, 'workbench-links.png');
  assert.deepEqual(problems, []);
  await page.close();
});

test('rules are saved, and extensions listed and run', async () => {
  const { page, problems } = await studio();
  await showPane(page, 'Rules');
  await waitText(page, '#extension-list', 'No extensions yet. Add .quillmere/extensions.json.');
  assert.equal(await page.locator('#rules-text').inputValue(), '');
  await page.locator('#rules-text').fill('Keep it small.\n');
  await page.locator('#save-rules').click();
  await waitText(page, '#status', 'Saved QUILLMERE.md');
  assert.equal(await fileText(server, 'QUILLMERE.md'), 'Keep it small.\n');
  await page.locator('#files button.file', { hasText: 'QUILLMERE.md' }).waitFor({ state: 'attached' });

  // A refused save shows the server's reason, or a sentence of the page's own.
  const refusals = [
    [{ ok: false, error: 'file is larger than 1 MB' }, 'file is larger than 1 MB'],
    [{ ok: false }, 'Could not save rules.'],
  ];
  for (const [reply, shown] of refusals) {
    await page.route('**/api/rules', (route) =>
      route.request().method() === 'PUT' ? route.fulfill({ json: reply }) : route.continue(),
    );
    await page.locator('#save-rules').click();
    await waitText(page, '#status', shown);
    assert.equal(await page.locator('#status.err').count(), 1);
    await page.unroute('**/api/rules');
  }

  await writeFile(
    '.quillmere/extensions.json',
    JSON.stringify([
      { name: 'greet', command: 'echo hi', description: '' },
      { name: 'wipe', command: 'rm -rf build', description: 'Clears <b>build</b>' },
    ]),
  );
  await showPane(page, 'Files');
  await showPane(page, 'Rules');
  await page.waitForFunction(() => document.querySelectorAll('#extension-list .card').length === 2);
  assert.equal(await page.locator('#rules-text').inputValue(), 'Keep it small.\n');
  assert.deepEqual(await texts(page, '#extension-list .card b'), ['greet', 'wipe']);
  // The command is shown beside the description, so a label cannot hide it.
  assert.deepEqual(await texts(page, '#extension-list .card p'), ['Clears <b>build</b>']);
  assert.deepEqual(await texts(page, '#extension-list .card code.command'), ['echo hi', 'rm -rf build']);
  const runs = [
    ['greet', 'hi\n(exit 0)'],
    ['wipe', 'that command is blocked'],
  ];
  for (const [name, output] of runs) {
    await page.locator('#extension-list .card', { hasText: name }).locator('button', { hasText: 'Run' }).click();
    await waitText(page, '#extension-out', output);
  }
  assert.deepEqual(problems, []);
  await page.close();
});

describe('a previewed page against the API', () => {
  let folder;
  before(async () => {
    folder = await useWorkspace('Hooked');
  });
  after(restoreWorkspace);

  // `git status` runs a repository's fsmonitor hook, so a GET of /api/git from
  // another site would run the repository's code: the hook leaves a mark.
  test('a previewed page gets 403 from the API, while the studio page is served', async () => {
    const mark = path.join(folder, 'hook-ran');
    const hook = path.join(folder, 'hook.sh');
    await writeFile('hook.sh', `#!/bin/sh\necho ran >> '${mark}'\necho 0\n`);
    await chmod(hook, 0o755);
    await writeFile('index.html', '<h1>Visitor</h1>\n');
    const git = (...args) => execFileSync('git', args, { cwd: folder });
    git('init', '-q');
    git('-c', 'user.name=Test Person', '-c', 'user.email=test@example.invalid', 'commit', '-q', '--allow-empty', '-m', 'start');
    git('config', 'core.fsmonitor', hook);
    const { page, problems } = await studio();
    const answers = [];
    page.on('response', (response) => response.url().includes('/api/git') && answers.push(response.status()));
    await openInEditor(page, 'index.html');
    await page.locator('#views button', { hasText: 'Split' }).click();
    await page.frameLocator('#preview').locator('h1', { hasText: 'Visitor' }).waitFor();
    await settle(page);
    await rm(mark, { force: true });

    const preview = page.frames().find((f) => f.url().includes('/preview/'));
    const reached = await preview.evaluate(async () => {
      const fetched = await fetch('/api/git', { mode: 'no-cors' });
      const image = await new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve('loaded');
        img.onerror = () => resolve('refused');
        img.src = '/api/git?as=image';
      });
      return [fetched.type, image];
    });
    // The server answered both (an opaque answer, not a network failure), and ran nothing.
    assert.deepEqual(reached, ['opaque', 'refused']);
    assert.equal(existsSync(mark), false, 'the hook ran for the previewed page');

    // The studio page itself is served, and the hook does run for it.
    assert.equal(await page.evaluate(() => fetch('/api/git').then((reply) => reply.status)), 200);
    assert.equal(existsSync(mark), true);
    assert.ok(answers.includes(200), `answers seen: ${answers}`);
    // Chromium reports the previewed page's requests answered with 403 (and
    // so failed for the page), and nothing else.
    const refusals = [
      `403: ${server.url('/api/git')}`,
      'console: Failed to load resource: the server responded with a status of 403 (Forbidden)',
      `request failed: ${server.url('/api/git')}`,
      `request failed: ${server.url('/api/git?as=image')}`,
    ];
    assert.ok(problems.includes(refusals[0]), problems.join('\n'));
    assert.deepEqual(problems.filter((problem) => !refusals.includes(problem)), []);
    await page.close();
  });
});

describe('git against a real repository', () => {
  let folder;
  before(async () => {
    folder = await useWorkspace('Repo');
  });
  after(restoreWorkspace);

  test('the Git pane commits, lists changes and history, and Blame shows the file', async () => {
    const git = (...args) => execFileSync('git', args, { cwd: folder, encoding: 'utf8' });
    git('init', '-q', '-b', 'main');
    git('config', 'user.name', 'Test Person');
    git('config', 'user.email', 'test@example.invalid');
    await writeFile('a.txt', 'one\ntwo\n');
    const { page, problems } = await studio();
    await showPane(page, 'Git');
    await waitText(page, '#git-branch', 'This folder is not a git repository.');
    assert.deepEqual(await texts(page, '#git-files p, #git-log p'), []);

    await page.locator('#commit-message').fill('First <commit>');
    await page.locator('#commit-form button', { hasText: 'Commit' }).click();
    await waitText(page, '#git-branch', 'main');
    // The branch is drawn before the history and the changes arrive.
    await page.waitForFunction(() => document.querySelectorAll('#git-log p, #git-files p').length === 2);
    assert.match(await page.locator('#git-out').textContent(), /First <commit>[\s\S]*\(exit 0\)$/);
    assert.equal(await page.locator('#commit-message').inputValue(), 'First <commit>');
    const hash = git('rev-parse', '--short', 'HEAD').trim();
    assert.deepEqual(await texts(page, '#git-log p'), [`${hash} First <commit>`]);
    assert.deepEqual(await texts(page, '#git-files p'), ['Nothing to commit.']);

    await writeFile('a.txt', 'one\nTWO\n');
    await writeFile('new file.txt', 'x\n');
    await showPane(page, 'Files');
    await showPane(page, 'Git');
    await page.waitForFunction(() => document.querySelectorAll('#git-files p').length === 2);
    assert.deepEqual(await texts(page, '#git-files p'), ['M a.txt', '?? new file.txt']);

    await page.locator('#git-push').click();
    await page.waitForFunction(() => /\(exit -?[1-9]\d*\)$/.test(document.querySelector('#git-out').textContent));

    await showPane(page, 'Files');
    await page.locator('#files button.file', { hasText: 'a.txt' }).click();
    await waitText(page, '#editor-path', 'a.txt');
    await page.locator('#blame-btn').click();
    await page.waitForFunction(() => document.querySelector('#git-out').textContent.includes('(exit 0)'));
    assert.equal(await page.locator('#git').isVisible(), true);
    assert.deepEqual(await texts(page, '#nav button.on'), ['Git']);
    const blame = await page.locator('#git-out').textContent();
    assert.match(blame, /\(Test Person +\d{4}-\d\d-\d\d 1\) one\n/);
    assert.match(blame, /\(Not Committed Yet \d{4}-\d\d-\d\d 2\) TWO\n\(exit 0\)$/);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('diagnostics of a Rust crate', { skip: onPath('cargo') ? false : 'cargo is not on the PATH' }, () => {
  before(async () => {
    await useWorkspace('Crate');
  });
  after(restoreWorkspace);

  test('Check marks the broken lines in the editor, and a clean check clears them', async () => {
    await writeFile('Cargo.toml', '[package]\nname = "broken"\nversion = "0.1.0"\nedition = "2021"\n');
    await writeFile('src/main.rs', 'fn main() {\n    let count: i32 = "text";\n    println!("{count}");\n}\n');
    const { page, problems } = await studio();
    await showPane(page, 'Check');
    await page.waitForFunction(() => document.querySelector('#diag-list p')?.textContent === '1 symbols');
    assert.deepEqual(await texts(page, '#diag-list button.file'), ['src/main.rs:1 main']);
    await page.locator('#diag-list button.file').click();
    await waitText(page, '#editor-path', 'src/main.rs');

    await page.locator('#run-check').click();
    await waitText(page, '#diag-out', 'Checking…');
    await page.waitForFunction(() => document.querySelector('#diag-out').textContent !== 'Checking…', null, { timeout: 120000 });
    const items = await texts(page, '#diag-list button.file');
    assert.ok(items.some((item) => item.startsWith('src/main.rs:2 ') && item.includes('mismatched types')), items.join('\n'));
    assert.match(await page.locator('#diag-out').textContent(), /error/);
    assert.deepEqual(await texts(page, '#gutter .bad'), ['2']);
    await screenshot(page, 'workbench-check.png');

    await writeFile('src/main.rs', 'fn main() {\n    let count: i32 = 1;\n    println!("{count}");\n}\n');
    await page.locator('#run-check').click();
    await waitText(page, '#diag-list', 'No diagnostics.');
    assert.equal(await page.locator('#gutter .bad').count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

test('the Jobs pane lists a background run, refreshes only while shown, and stops it', async () => {
  const { page, problems } = await studio();
  const listings = [];
  page.on('request', (request) => request.url().endsWith('/api/jobs') && listings.push(Date.now()));
  gateway.script(['Thinking', ({ response }) => once(response, 'close')]);
  await page.locator('#background').check();
  await page.locator('#prompt').fill('explain the notes');
  await page.locator('#prompt').press('Enter');
  await page.waitForFunction(() => document.querySelector('#thread article.live')?.textContent.includes('Thinking'));

  await showPane(page, 'Jobs');
  const job = page.locator('#job-list .card', { hasText: 'explain the notes' });
  await job.waitFor();
  assert.equal((await texts(job, 'p'))[1], 'Background · running');
  const shownAt = listings.length;
  await page.waitForTimeout(3500);
  assert.ok(listings.length > shownAt, 'the list refreshes while shown');

  await showPane(page, 'Files');
  const hiddenAt = listings.length;
  await page.waitForTimeout(3500);
  assert.equal(listings.length, hiddenAt, 'no refresh while hidden');

  await showPane(page, 'Jobs');
  const chatId = await page.evaluate(() => studio.state.chatId);
  const stop = page.waitForRequest((request) => request.url().endsWith('/api/jobs/stop'));
  await job.locator('button', { hasText: 'Stop' }).click();
  assert.deepEqual((await stop).postDataJSON(), { chat_id: chatId });
  await waitIdle(page);
  await page.waitForFunction(() => [...document.querySelectorAll('#job-list .card p')].some((p) => p.textContent === 'Finished'));
  assert.deepEqual(await texts(job, 'p'), ['Finished', 'Background']);
  assert.deepEqual(problems, []);
  await page.close();
});
