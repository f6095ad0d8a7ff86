// The change under review drawn in the editor, in headless Chromium against
// the whole app and a scripted model gateway: an inline rewrite and an
// agent's write show their hunks over the file at the lines the server
// gives, each with its Revert; an edit of the user's takes them down, and a
// file shown again gets them back while its text is the one they describe.
// The preview reloads when a file it uses changes. Screenshots go to
// QM_SCREENSHOTS.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  WIDE,
  editorText,
  fileText,
  launchBrowser,
  openStudio,
  requestJson,
  screenshot,
  settle,
  startGateway,
  startServer,
  stopServer,
  waitEditorText,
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
  context = await browser.newContext({ viewport: WIDE });
  // Each page counts the pages its preview frame has loaded (not the empty
  // document a frame starts with).
  await context.addInitScript(() =>
    document.addEventListener(
      'load',
      (event) => {
        const frame = event.target;
        if (frame instanceof HTMLIFrameElement && frame.id === 'preview' && frame.getAttribute('src'))
          window.previewLoads = (window.previewLoads ?? 0) + 1;
      },
      true,
    ),
  );
  await requestJson(server, 'POST', '/api/settings', { gateway: gateway.url, token: 'gateway-key', model: 'fast' });
  await writeFile('index.html', '<link rel="stylesheet" href="style.css"><h1>Hi</h1>\n');
  await writeFile('style.css', 'h1 { color: red; }\n');
});

after(async () => {
  await browser?.close();
  gateway?.close();
  await stopServer(server);
});

function writeFile(relative, content) {
  return requestJson(server, 'PUT', '/api/file', { path: relative, content });
}

// A booted studio whose first file, index.html, has finished opening, and
// its preview loading.
async function studio() {
  const opened = await openStudio(context, server);
  await settle(opened.page);
  await opened.page.waitForFunction(() => window.previewLoads >= 1);
  return opened;
}

async function openInEditor(page, relative) {
  await page.evaluate((p) => studio.openFile(p), relative);
  await waitText(page, '#editor-path', relative);
}

async function inlineEdit(page, instruction) {
  await page.locator('#inline-btn').click();
  await page.locator('#inline-ask').fill(instruction);
  await page.locator('#inline-ask').press('Enter');
}

// What the editor draws over its text, top to bottom: the numbers of the
// lines marked as added, and each hunk's block as the number of the line it
// stands above ('end' after the last line), its head and the removed lines.
function drawn(page) {
  return page.evaluate(async () => {
    const { EditorView } = await import('/js/vendor.js');
    const view = EditorView.findFromDOM(document.querySelector('#code'));
    const lineOf = (element) => view.state.doc.lineAt(view.posAtDOM(element)).number;
    const added = [...document.querySelectorAll('#code .cm-line.cm-added')].map(lineOf);
    const hunks = [...document.querySelectorAll('#code .cm-hunk')].map((block) => {
      let next = block.nextElementSibling;
      while (next && !next.classList.contains('cm-line')) next = next.nextElementSibling;
      return {
        above: next ? lineOf(next) : 'end',
        head: block.querySelector('.cm-hunk-head span').textContent,
        removed: [...block.querySelectorAll('.cm-removed')].map((row) => row.textContent),
      };
    });
    return { added, hunks };
  });
}

const NOTHING = { added: [], hunks: [] };

const BEFORE = [
  "const greeting = 'hi';",
  'function greet(name) {',
  '  return greeting + name;',
  '}',
  "console.log(greet('x'));",
  '// old note',
  '// end',
  '// tail',
].join('\n');

const AFTER = [
  "const greeting = 'Hello there';",
  "const punctuation = '!';",
  'function greet(name) {',
  '  return greeting + name;',
  '}',
  "console.log(greet('x'));",
  '// end',
].join('\n');

test('an inline rewrite shows its hunks at the lines of the new text; Revert takes back that hunk alone; an edit takes them down', async () => {
  await writeFile('app.js', BEFORE);
  const { page, problems } = await studio();
  await openInEditor(page, 'app.js');
  assert.deepEqual(await drawn(page), NOTHING);

  gateway.script([AFTER]);
  await inlineEdit(page, 'friendlier');
  await waitText(page, '#status', 'Updated app.js');
  assert.equal(await editorText(page), AFTER);
  // One hunk that replaces a line by two, one that removes a line in the
  // middle, one that removes the last line: its block stands after the text.
  const whole = {
    added: [1, 2],
    hunks: [
      { above: 1, head: 'Change 1 of 3: 1 removed, 2 added', removed: ["const greeting = 'hi';"] },
      { above: 7, head: 'Change 2 of 3: 1 removed', removed: ['// old note'] },
      { above: 'end', head: 'Change 3 of 3: 1 removed', removed: ['// tail'] },
    ],
  };
  assert.deepEqual(await drawn(page), whole);
  // The removed lines are no part of the text: the caret never enters them.
  assert.equal(await page.locator('#code .cm-hunk').first().getAttribute('contenteditable'), 'false');
  for (const [width, height] of [[1600, 1000], [1000, 800]]) {
    await page.setViewportSize({ width, height });
    await screenshot(page, `inline-diff-${width}x${height}.png`);
  }
  await page.setViewportSize(WIDE);

  // Another file and back: the text is still the one the hunks describe.
  await openInEditor(page, 'README.md');
  assert.deepEqual(await drawn(page), NOTHING);
  await page.locator('#tabs button[data-tab="app.js"]').click();
  await waitText(page, '#editor-path', 'app.js');
  assert.deepEqual(await drawn(page), whole);

  // The middle hunk's Revert: only its line comes back, on disk and in the
  // editor, and the hunks left are drawn over the new text.
  const reverted = AFTER.replace('// end', '// old note\n// end');
  await page.locator('#code .cm-hunk').nth(1).locator('button', { hasText: 'Revert hunk' }).click();
  await waitText(page, '#status', 'Reverted a hunk in app.js');
  assert.equal(await fileText(server, 'app.js'), reverted);
  await waitEditorText(page, reverted);
  await page.waitForFunction(() => document.querySelectorAll('#code .cm-hunk').length === 2);
  assert.deepEqual(await drawn(page), {
    added: [1, 2],
    hunks: [
      { above: 1, head: 'Change 1 of 2: 1 removed, 2 added', removed: ["const greeting = 'hi';"] },
      { above: 'end', head: 'Change 2 of 2: 1 removed', removed: ['// tail'] },
    ],
  });

  // An edit of the user's: the ranges no longer apply, and stay down while
  // the text differs from the one loaded, also when the file is shown again.
  await page.locator('#code .cm-line').nth(3).click();
  await page.keyboard.type('x');
  assert.deepEqual(await drawn(page), NOTHING);
  await openInEditor(page, 'README.md');
  await page.locator('#tabs button[data-tab="app.js"]').click();
  await waitText(page, '#editor-path', 'app.js');
  assert.deepEqual(await drawn(page), NOTHING);
  // Undone back to the text they describe, they are drawn when the file is shown again.
  await page.locator('#code .cm-content').focus();
  await page.keyboard.press('Control+z');
  await waitEditorText(page, reverted);
  assert.deepEqual(await drawn(page), NOTHING);
  await openInEditor(page, 'README.md');
  await page.locator('#tabs button[data-tab="app.js"]').click();
  await waitText(page, '#editor-path', 'app.js');
  assert.equal((await drawn(page)).hunks.length, 2);
  assert.deepEqual(problems, []);
  await page.close();
});

test("an agent's write to the open file is drawn as soon as the turn shows it", async () => {
  await writeFile('app.js', BEFORE);
  const { page, problems } = await studio();
  await openInEditor(page, 'app.js');
  gateway.script([`Here it is.\n${JSON.stringify({ path: 'app.js', content: `${AFTER}\n// added by the agent\n` })}\nDone.`]);
  await page.locator('#prompt').fill('Make the greeting in app.js friendlier');
  await page.locator('#prompt').press('Enter');
  await waitIdle(page);
  await waitEditorText(page, `${AFTER}\n// added by the agent\n`);
  assert.deepEqual(await drawn(page), {
    added: [1, 2, 8],
    hunks: [
      { above: 1, head: 'Change 1 of 3: 1 removed, 2 added', removed: ["const greeting = 'hi';"] },
      { above: 7, head: 'Change 2 of 3: 1 removed', removed: ['// old note'] },
      { above: 8, head: 'Change 3 of 3: 1 removed, 1 added', removed: ['// tail'] },
    ],
  });
  assert.deepEqual(problems, []);
  await page.close();
});

test('the preview reloads when the page it shows changes, or a file a page may use; not for another page, nor when it shows nothing', async () => {
  const { page, problems } = await studio();
  // The pages the preview has loaded so far (see before()).
  const loads = () => page.evaluate(() => window.previewLoads ?? 0);
  const loadedSince = (count) => page.waitForFunction((n) => (window.previewLoads ?? 0) > n, count);
  // Whether the call reloaded the frame, which then points at a fresh
  // address, and once it has loaded again.
  const reloads = async (path) => {
    const count = await loads();
    const changed = await page.evaluate((p) => {
      const frame = document.querySelector('#preview');
      const before = frame.getAttribute('src');
      studio.previewChanged(p);
      return frame.getAttribute('src') !== before;
    }, path);
    if (changed) await loadedSince(count);
    return changed;
  };
  // Opens a file, and waits for the page the preview shows beside it.
  const show = async (path) => {
    const count = await loads();
    await openInEditor(page, path);
    await loadedSince(count);
  };

  // A frame that was never pointed anywhere shows nothing: nothing is reloaded.
  await page.evaluate(() => document.querySelector('#preview').removeAttribute('src'));
  assert.equal(await reloads('style.css'), false, 'nothing shown');

  await show('index.html');
  const cases = [
    ['index.html', true],
    ['style.css', true],
    ['img/logo.png', true],
    ['about.html', false],
    ['docs/index.html', false],
  ];
  for (const [path, reloaded] of cases) assert.equal(await reloads(path), reloaded, path);

  // The inline rewrite of the page's stylesheet loads the page shown again.
  await show('style.css');
  const count = await loads();
  gateway.script(['h1 { color: blue; }']);
  await inlineEdit(page, 'blue');
  await waitText(page, '#status', 'Updated style.css');
  await loadedSince(count);
  assert.equal(await fileText(server, 'style.css'), 'h1 { color: blue; }');
  assert.deepEqual(problems, []);
  await page.close();
});
