// The workbench in headless Chromium against the whole app with a temporary
// home: the file tree and its filter, the editor (colouring, markers,
// completion, snippets, definitions, search and replace, undo per file, long
// files, inline edits, saving), the preview, the
// runner, and the side panes for notes, connectors, git, diagnostics, rules
// and jobs. Git runs against a real repository made in a workspace of its
// own; the diagnostics case needs cargo on the PATH. Screenshots go to
// QM_SCREENSHOTS.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { existsSync } from 'node:fs';
import { chmod, mkdir, readFile as readFileOnDisk, rm, writeFile as writeFileOnDisk } from 'node:fs/promises';
import path from 'node:path';
import {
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
  WIDE,
  texts,
  waitEditorText,
  waitIdle,
  waitText,
} from './harness.mjs';

let server;
let gateway;
let browser;
let context;
let home;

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

// Where keys typed into the editor go.
const CODE = '#code .cm-content';

// Runs `change` in the page on the editor's view, through CodeMirror's own
// API, and answers what it returns.
function onView(page, change, arg) {
  return page.evaluate(
    async ([source, value]) => {
      const { EditorView } = await import('/js/vendor.js');
      const view = EditorView.findFromDOM(document.querySelector('#code'));
      const actions = {
        select: ([anchor, head]) => {
          view.focus();
          view.dispatch({ selection: { anchor, head } });
        },
        replaceAll: (text) => view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } }),
        caret: () => [view.state.selection.main.head, view.hasFocus],
      };
      return actions[source](value);
    },
    [change, arg],
  );
}

// Puts the caret (or a selection) into the editor, focused.
function select(page, anchor, head = anchor) {
  return onView(page, 'select', [anchor, head]);
}

// The line numbers drawn in the gutter, and those of them marked broken.
const rows = (page) => texts(page, '#code .cm-lineNumbers .cm-gutterElement:not([style*="hidden"])');
const badRows = (page) => texts(page, '#code .cm-lineNumbers .cm-gutterElement.bad');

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
  const dirty = () => page.locator('#editor-path.dirty').count();
  assert.equal(await dirty(), 0);
  await select(page, 5);
  await page.locator(CODE).pressSequentially(' & <more>');
  assert.equal(await dirty(), 1, 'an edit not yet saved is marked');
  await page.locator('#save-file').click();
  await waitText(page, '#status', 'Saved notes.txt');
  assert.equal(await fileText(server, 'notes.txt'), 'first & <more>\n');
  assert.equal(await page.locator('#status.err').count(), 0);
  assert.equal(await dirty(), 0);
  // Typing it back to the saved text clears the mark too; Ctrl-S saves.
  await page.locator(CODE).press('x');
  await page.locator(CODE).press('Backspace');
  assert.equal(await dirty(), 0);
  await page.locator(CODE).press('!');
  const saved = page.waitForResponse((response) => response.url().endsWith('/api/file') && response.request().method() === 'PUT');
  await page.locator(CODE).press('Control+s');
  await saved;
  await waitText(page, '#status', 'Saved notes.txt');
  assert.equal(await fileText(server, 'notes.txt'), 'first & <more>!\n');
  assert.equal(await dirty(), 0);

  // A file that cannot be read is not opened; the editor keeps its text.
  await page.evaluate(() => studio.openFile('missing.txt'));
  assert.equal(await page.locator('#editor-path').textContent(), 'notes.txt');
  assert.equal(await editorText(page), 'first & <more>!\n');

  // A save the server refuses says so in the danger colour and changes nothing.
  await onView(page, 'replaceAll', 'x'.repeat(1000001));
  await page.locator('#save-file').click();
  await waitText(page, '#status', 'Could not save notes.txt: file is larger than 1 MB');
  assert.equal(await page.locator('#status.err').count(), 1);
  assert.equal(await fileText(server, 'notes.txt'), 'first & <more>!\n');
  assert.equal(await dirty(), 1);
  await page.route('**/api/file', (route) => (route.request().method() === 'PUT' ? route.abort() : route.continue()));
  await page.locator('#save-file').click();
  await waitText(page, '#status', 'Could not save notes.txt: Quillmere did not answer. Check that it is still running, then try again.');
  assert.deepEqual(problems, [`request failed: ${server.url('/api/file')}`, 'console: Failed to load resource: net::ERR_FAILED']);
  await page.close();
});

test('colouring, languages by file name, local insertions and the word at the caret, case by case', async () => {
  // Each file opens with the language of its name; its spans carry the highlighter's classes.
  const coloured = [
    ['src/colour.rs', 'let x = "a//b"; // note', 'rust', [['tok-keyword', 'let'], ['tok-string', '"a//b"'], ['tok-comment', '// note']]],
    ['tools/colour.py', 'def f(): return None # done', 'python', [['tok-keyword', 'def'], ['tok-keyword', 'return'], ['tok-comment', '# done']]],
    ['colour.txt', 'let x = "a" // note', null, []],
  ];
  for (const [file, line] of coloured) await writeFile(file, `${line}\n`);
  const { page } = await studio();
  for (const [file, , language, spans] of coloured) {
    await openInEditor(page, file);
    assert.equal(await page.locator(CODE).getAttribute('data-language'), language, file);
    const shown = await page.locator('#code .cm-line [class^="tok-"]').evaluateAll((all) => all.map((span) => [span.className, span.textContent]));
    for (const span of spans) assert.ok(shown.some(([kind, text]) => kind.split(' ').includes(span[0]) && text === span[1]), `${file}: ${span}`);
    if (spans.length === 0) assert.deepEqual(shown, [], file);
  }

  const languages = [
    ['src/main.rs', 'rust'],
    ['App.JSX', 'javascript'],
    ['tool.mjs', 'javascript'],
    ['view.tsx', 'typescript'],
    ['lib/x.hpp', 'cpp'],
    ['a.c', 'cpp'],
    ['page.HTML', 'html'],
    ['s.css', 'css'],
    ['data.json', 'json'],
    ['README.md', 'markdown'],
    ['main.go', 'go'],
    ['Main.java', 'java'],
    ['q.sql', 'sql'],
    ['ci.yml', 'yaml'],
    ['Makefile', null],
    ['rs', 'rust'],
    ['PY', 'python'],
    ['old.v2/notes', null],
    ['x.constructor', null],
    ['notes.txt', null],
  ];
  const named = await page.evaluate(async (files) => {
    const { languageForPath, loadLanguage } = await import('/js/vendor.js');
    const loaded = await Promise.all(files.map(async (file) => (await loadLanguage(file))?.language.name ?? null));
    // Once fetched, a language is at hand at once.
    return loaded.map((name, i) => (name === (languageForPath(files[i])?.language.name ?? null) ? name : 'not kept'));
  }, languages.map(([file]) => file));
  assert.deepEqual(named, languages.map(([, name]) => name));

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

test('line numbers, and markers by exact path that move with the text', async () => {
  const numbered = Array.from({ length: 60 }, (_, i) => `let v${i + 1} = ${i + 1};`).join('\n');
  await writeFile('src/lines.rs', numbered);
  await writeFile('other.rs', 'fn other() {}\n\n\n\n');
  const { page, problems } = await studio();
  await openInEditor(page, 'src/lines.rs');

  // The lines in view are numbered from the top, down to the bottom of the editor.
  const shown = await rows(page);
  assert.deepEqual(shown, shown.map((_, i) => String(i + 1)));
  const [scroller, lastRow] = await Promise.all([
    page.locator('#code .cm-scroller').boundingBox(),
    page.locator('#code .cm-lineNumbers .cm-gutterElement').last().boundingBox(),
  ]);
  assert.ok(lastRow.y + lastRow.height >= scroller.y + scroller.height, 'the rows fill the view');

  // Markers count for the path exactly as they name it, and only for lines the file has.
  const marked = (markers) =>
    page.evaluate((m) => {
      studio.state.markers = m;
      studio.paint();
    }, markers).then(() => badRows(page));
  const cases = [
    [[{ path: 'src/lines.rs', line: 3 }, { path: 'src/lines.rs', line: 7 }, { path: 'other.rs', line: 4 }], ['3', '7']],
    [[{ path: 'src\\lines.rs', line: 3 }], []],
    [[{ path: 'src/lines.rs', line: 0 }, { path: 'src/lines.rs', line: 61 }, { path: 'src/lines.rs', line: 'x' }], []],
    [[], []],
  ];
  for (const [markers, expected] of cases) assert.deepEqual(await marked(markers), expected, JSON.stringify(markers));

  // A line added above a marked one takes the marker down with its line.
  await marked([{ path: 'src/lines.rs', line: 3 }]);
  await select(page, 0);
  await page.locator(CODE).press('Enter');
  assert.deepEqual(await badRows(page), ['4']);
  // Another file shows its own markers; back here, the edited file's stay where its edit moved them.
  await openInEditor(page, 'other.rs');
  assert.deepEqual(await badRows(page), []);
  await openInEditor(page, 'src/lines.rs');
  assert.deepEqual(await badRows(page), ['4']);
  // A check run while another file is shown counts for this one when it comes back.
  await openInEditor(page, 'other.rs');
  assert.deepEqual(await marked([{ path: 'src/lines.rs', line: 7 }, { path: 'other.rs', line: 2 }]), ['2']);
  await openInEditor(page, 'src/lines.rs');
  assert.deepEqual(await badRows(page), ['7']);
  assert.deepEqual(problems, []);
  await page.close();
});

test('a 5,000-line file: drawn in part, scrolled to its end and edited there, and the time of a change', async () => {
  const lines = Array.from({ length: 5000 }, (_, i) => `    let value_${i} = compute("item ${i}", ${i}); // step ${i}`);
  await writeFile('src/long.rs', `${lines.join('\n')}\n`);
  const { page, problems } = await studio();
  await openInEditor(page, 'src/long.rs');
  assert.equal((await rows(page))[0], '1');
  const drawn = await page.locator('#code .cm-line').count();
  assert.ok(drawn < 200, `only the lines near the view are drawn, not ${drawn}`);

  // Scrolled to the end, the last line and its number are in view, coloured, and typing lands there.
  await page.locator('#code .cm-scroller').evaluate((scroller) => {
    scroller.scrollTop = scroller.scrollHeight;
  });
  const lastLine = page.locator('#code .cm-line', { hasText: 'value_4999' });
  await lastLine.locator('.tok-comment').waitFor();
  const [scroller, lastRow, lastBox] = await Promise.all([
    page.locator('#code .cm-scroller').boundingBox(),
    page.locator('#code .cm-lineNumbers .cm-gutterElement', { hasText: /^5000$/ }).boundingBox(),
    lastLine.boundingBox(),
  ]);
  assert.ok(lastRow.y >= scroller.y && lastRow.y + lastRow.height <= scroller.y + scroller.height, 'line 5000 is in view');
  assert.ok(Math.abs(lastRow.y - lastBox.y) < 1, 'its number sits level with it');
  await select(page, 0);
  await page.locator(CODE).press('Control+End');
  await page.locator(CODE).pressSequentially('// the end');
  assert.ok((await editorText(page)).endsWith('// step 4999\n// the end'));

  // Timed at the top, with the whole file parsed by now, as when it has been open a while:
  // one change of the text with the layout it causes, as on every keystroke.
  await page.locator(CODE).press('Control+Home');
  const timings = await page.evaluate(async () => {
    const { EditorView } = await import('/js/vendor.js');
    const view = EditorView.findFromDOM(document.querySelector('#code'));
    const runs = [];
    for (let run = 0; run < 7; run += 1) {
      const start = performance.now();
      view.dispatch({ changes: { from: 0, insert: 'x' } });
      document.body.offsetHeight;
      runs.push(performance.now() - start);
    }
    view.dispatch({ changes: { from: 0, to: runs.length } });
    return runs;
  });
  const sorted = [...timings].sort((a, b) => a - b);
  console.log(
    `one repaint of a 5,000-line file: first ${timings[0].toFixed(1)} ms, median ${sorted[3].toFixed(1)} ms, ` +
      `all ${timings.map((t) => t.toFixed(1)).join(' ')} ms`,
  );

  // From a key going down to the frame that shows its letter.
  await page.evaluate(() => {
    window.keyFrames = [];
    document.querySelector('#code').addEventListener(
      'keydown',
      () => {
        const start = performance.now();
        requestAnimationFrame(() => setTimeout(() => window.keyFrames.push(performance.now() - start)));
      },
      true,
    );
  });
  for (let key = 0; key < 9; key += 1) {
    await page.locator(CODE).press('z');
    await page.waitForFunction((n) => window.keyFrames.length === n, key + 1);
  }
  const frames = await page.evaluate(() => window.keyFrames);
  const byTime = [...frames].sort((a, b) => a - b);
  console.log(
    `keystroke to next frame in a 5,000-line file: median ${byTime[4].toFixed(1)} ms, ` +
      `all ${frames.map((t) => t.toFixed(1)).join(' ')} ms`,
  );
  assert.ok((await editorText(page)).startsWith('zzzzzzzzz    let value_0 ='));
  assert.deepEqual(problems, []);
  await page.close();
});

test('completion: ghost text after a pause, taken with Tab or dismissed with Escape; stale offers are dropped', async () => {
  await writeFile('src/render.rs', 'pub fn render_all() {}\npub fn render_one() {}\n');
  await writeFile('src/main.rs', 'fn main() {\n    \n}\n');
  const { page, problems } = await studio();
  const asked = [];
  page.on('request', (request) => request.url().endsWith('/api/complete') && asked.push(request.postDataJSON()));
  const ghost = () => page.locator('#code .cm-ghost').allTextContents();
  await openInEditor(page, 'src/main.rs');
  // Every offer the editor shows, in order, however briefly.
  await page.evaluate(() => {
    window.offers = [];
    new MutationObserver(() => {
      const shown = document.querySelector('#code .cm-ghost')?.textContent ?? '';
      if (shown !== (window.offers.at(-1) ?? '')) window.offers.push(shown);
    }).observe(document.querySelector('#code'), { childList: true, characterData: true, subtree: true });
  });
  const offers = () => page.evaluate(() => window.offers.filter(Boolean));
  const waitOffer = (text) => page.waitForFunction((t) => document.querySelector('#code .cm-ghost')?.textContent === t, text);
  await select(page, 16);
  // The page's clock stands still while keys are typed, so however slowly the
  // machine delivers them, the only pause the page sees is the one run here.
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);
  const pauseAfterTyping = async () => {
    await page.clock.runFor(400);
  };
  await page.locator(CODE).pressSequentially('ren', { delay: 40 });
  await pauseAfterTyping();
  await waitOffer('der_all');
  assert.deepEqual(asked, [{ path: 'src/main.rs', before: 'fn main() {\n    ren', after: '\n}\n', model: false }]);
  assert.equal(await editorText(page), 'fn main() {\n    ren\n}\n', 'an offer is not in the text');
  await page.locator(CODE).press('Tab');
  assert.equal(await editorText(page), 'fn main() {\n    render_all\n}\n');
  assert.deepEqual(await onView(page, 'caret'), [26, true]);
  assert.deepEqual(await ghost(), []);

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
  const shownBefore = (await offers()).length;
  await page.locator(CODE).press('Enter');
  await page.locator(CODE).pressSequentially('ren');
  await pauseAfterTyping();
  await asking.wait();
  await page.locator(CODE).pressSequentially('der_o');
  await pauseAfterTyping();
  await waitOffer('ne');
  held.release();
  await settle(page);
  await page.clock.resume();
  assert.deepEqual(await ghost(), ['ne']);
  assert.deepEqual((await offers()).slice(shownBefore), ['ne']);

  // Escape dismisses the offer and leaves the text as it was.
  const typed = await editorText(page);
  await page.locator(CODE).press('Escape');
  assert.deepEqual(await ghost(), []);
  assert.equal(await editorText(page), typed);

  // Moving the caret withdraws an offer; so does opening another file.
  await page.locator(CODE).press('n');
  await waitOffer('e');
  await page.locator(CODE).press('ArrowLeft');
  assert.deepEqual(await ghost(), []);
  await page.locator(CODE).press('ArrowRight');
  await page.locator(CODE).press('Backspace');
  await page.locator(CODE).press('n');
  await waitOffer('e');
  await openInEditor(page, 'src/render.rs');
  assert.deepEqual(await ghost(), []);
  await select(page, 0);
  await page.locator(CODE).press('Tab');
  assert.equal(await page.locator('#code').evaluate((code) => code.contains(document.activeElement)), false, 'Tab moved on');
  assert.equal(await editorText(page), await fileText(server, 'src/render.rs'));
  // Back in the first file, the withdrawn offer is not shown again.
  await openInEditor(page, 'src/main.rs');
  assert.deepEqual(await ghost(), []);
  assert.deepEqual(problems, []);
  await page.close();
});

test('Tab inserts a snippet at the line\'s indentation, or the rest of a matching line, before any offer arrives', async () => {
  await writeFile('src/tab.rs', 'fn main() {\n    let total = compute(1);\n    \n}\n');
  const { page, problems } = await studio();
  await openInEditor(page, 'src/tab.rs');
  await select(page, 44);
  await page.locator(CODE).pressSequentially('let t');
  await page.locator(CODE).press('Tab');
  await page.locator(CODE).press('Enter');
  await page.locator(CODE).pressSequentially('fn');
  await page.locator(CODE).press('Tab');
  const text = await editorText(page);
  const inserted = '    let total = compute(1);\n    fn name() {\n        \n    }';
  assert.equal(text, `fn main() {\n    let total = compute(1);\n${inserted}\n}\n`);
  assert.deepEqual(await onView(page, 'caret'), [text.indexOf(inserted) + inserted.length, true]);
  // The insertion is one step of the history.
  await page.locator(CODE).press('Control+z');
  assert.equal(await editorText(page), 'fn main() {\n    let total = compute(1);\n    let total = compute(1);\n    fn\n}\n');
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

  // A click at a place of the text, with Ctrl held or not.
  const clickAt = async (pos, modifiers = []) => {
    const point = await page.evaluate(async (p) => {
      const { EditorView } = await import('/js/vendor.js');
      const coords = EditorView.findFromDOM(document.querySelector('#code')).coordsAtPos(p);
      return { x: coords.left + 2, y: (coords.top + coords.bottom) / 2 };
    }, pos);
    const box = await page.locator(CODE).boundingBox();
    await page.locator(CODE).click({ modifiers, position: { x: point.x - box.x, y: point.y - box.y } });
  };

  // "x" is one character: no lookup; nor is a click without Ctrl.
  await clickAt('render_page();\n'.length, ['Control']);
  await clickAt(3);
  assert.deepEqual(lookups, []);
  await clickAt(3, ['Control']);
  await waitText(page, '#editor-path', 'src/defs.rs');
  assert.deepEqual(lookups, ['render_page']);
  const offset = (await editorText(page)).indexOf('pub fn render_page');
  assert.deepEqual(await onView(page, 'caret'), [offset, true]);
  const [scroller, row] = await Promise.all([
    page.locator('#code .cm-scroller').boundingBox(),
    page.locator('#code .cm-lineNumbers .cm-gutterElement', { hasText: /^40$/ }).boundingBox(),
  ]);
  assert.ok(Math.abs(row.y - scroller.y) < row.height / 2, `line 40 is at the top: ${row.y} against ${scroller.y}`);
  assert.deepEqual(problems, []);
  await page.close();
});

test('search and replace through the search panel, one match and then all, saved', async () => {
  await writeFile('src/replace.rs', 'let colour = 1;\nlet colours = colour + colour;\n');
  const { page, problems } = await studio();
  await openInEditor(page, 'src/replace.rs');
  await select(page, 0);
  await page.locator(CODE).press('Control+f');
  const panel = page.locator('#code .cm-search');
  await panel.waitFor();
  await panel.locator('input[name="search"]').fill('colour');
  await panel.locator('[name="case"]').check();
  await panel.locator('[name="word"]').check();
  await panel.locator('input[name="replace"]').fill('shade');
  // Enter finds the first match after the caret; Replace replaces it and finds the next.
  await panel.locator('input[name="search"]').press('Enter');
  await panel.locator('button[name="replace"]').click();
  assert.equal(await editorText(page), 'let shade = 1;\nlet colours = colour + colour;\n');
  await panel.locator('button[name="replaceAll"]').click();
  assert.equal(await editorText(page), 'let shade = 1;\nlet colours = shade + shade;\n');
  // Escape closes the panel and gives the keys back to the text.
  await panel.locator('input[name="replace"]').press('Escape');
  assert.equal(await panel.count(), 0);
  await page.locator(CODE).press('Control+s');
  await waitText(page, '#status', 'Saved src/replace.rs');
  assert.equal(await fileText(server, 'src/replace.rs'), 'let shade = 1;\nlet colours = shade + shade;\n');
  // Replacing all is one step of the history.
  await page.locator(CODE).press('Control+z');
  assert.equal(await editorText(page), 'let shade = 1;\nlet colours = colour + colour;\n');
  assert.deepEqual(problems, []);
  await page.close();
});

test('each open file keeps its own undo history; a file changed on disk starts afresh unless it holds edits', async () => {
  await writeFile('a.txt', 'alpha\n');
  await writeFile('b.txt', 'beta\n');
  const { page, problems } = await studio();
  const typeAtEnd = async (text) => {
    await page.locator(CODE).press('Control+End');
    await page.locator(CODE).pressSequentially(text);
  };
  const undo = () => page.locator(CODE).press('Control+z');
  await openInEditor(page, 'a.txt');
  await select(page, 0);
  await typeAtEnd('one');
  await openInEditor(page, 'b.txt');
  await select(page, 0);
  await typeAtEnd('two');
  await openInEditor(page, 'a.txt');
  assert.equal(await editorText(page), 'alpha\none');
  assert.equal(await page.locator('#editor-path.dirty').count(), 1, 'unsaved edits stay marked');
  await undo();
  assert.equal(await editorText(page), 'alpha\n');
  // Nothing of b's history is left here to undo.
  await undo();
  assert.equal(await editorText(page), 'alpha\n');
  await openInEditor(page, 'b.txt');
  assert.equal(await editorText(page), 'beta\ntwo');
  await undo();
  assert.equal(await editorText(page), 'beta\n');

  // Changed on disk meanwhile, without edits: the new text, and no history
  // that belonged to the old one.
  await select(page, 0);
  await typeAtEnd('three');
  await writeFile('a.txt', 'alpha, elsewhere\n');
  await openInEditor(page, 'a.txt');
  assert.equal(await editorText(page), 'alpha, elsewhere\n');
  assert.equal(await page.locator('#editor-path.dirty').count(), 0);
  assert.equal(await page.locator('#conflict').isVisible(), false);
  await undo();
  assert.equal(await editorText(page), 'alpha, elsewhere\n');

  // With edits: they stay, beside the change on disk, until the user picks.
  await writeFile('b.txt', 'written elsewhere\n');
  await openInEditor(page, 'b.txt');
  assert.equal(await editorText(page), 'beta\nthree');
  assert.equal(await page.locator('#editor-path.dirty').count(), 1);
  await waitText(page, '#conflict-text', 'b.txt changed on disk since you opened it.');
  await page.locator('#conflict-reload').click();
  await waitEditorText(page, 'written elsewhere\n');
  assert.equal(await page.locator('#editor-path.dirty').count(), 0);
  assert.equal(await page.locator('#conflict').isVisible(), false);
  await undo();
  assert.equal(await editorText(page), 'written elsewhere\n');
  assert.deepEqual(problems, []);
  await page.close();
});

test('the preview: a page, a CSS file previews its folder page, views, Reload and the sandbox', async () => {
  const { page, problems } = await studio();
  await writeFile('site/index.html', '<link rel="stylesheet" href="styles.css"><h1>Studio</h1>\n');
  await writeFile('site/styles.css', 'h1 { color: rgb(1, 2, 3); }\n');
  const loads = [];
  const previewed = /^\/preview\/[0-9a-f]{32}\/site\/index\.html$/;
  page.on('request', (request) => previewed.test(new URL(request.url()).pathname) && loads.push(new URL(request.url()).search));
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
  // The edit joins the card as a change of its file, like an agent's.
  const change = page.locator('#thread .work .file-change');
  assert.equal(await change.locator('.file-head button.link').textContent(), 'words.txt');
  assert.deepEqual(await texts(change, '.row.del .text'), ['beta']);
  assert.deepEqual(await texts(change, '.row.add .text'), ['BETA']);

  await change.locator('button', { hasText: 'Undo' }).click();
  await waitText(page, '#status', 'Undid the change to words.txt');
  await waitEditorText(page, 'alpha\nbeta\ngamma\n');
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

    // The studio page itself is served; git's reads run no program the
    // repository names, for the studio either.
    assert.equal(await page.evaluate(() => fetch('/api/git').then((reply) => reply.status)), 200);
    assert.equal(existsSync(mark), false);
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
    // Git's "(exit 0)" lines are not shown, and the message is cleared.
    const firstOutput = await page.locator('#git-out').textContent();
    assert.match(firstOutput, /First <commit>/);
    assert.doesNotMatch(firstOutput, /\(exit/);
    assert.equal(await page.locator('#commit-message').inputValue(), '');
    const hash = git('rev-parse', '--short', 'HEAD').trim();
    assert.deepEqual(await texts(page, '#git-log p'), [`${hash} First <commit>`]);
    assert.deepEqual(await texts(page, '#git-files p'), ['Nothing to commit.']);

    await writeFile('a.txt', 'one\nTWO\n');
    await writeFile('new file.txt', 'x\n');
    await showPane(page, 'Files');
    await showPane(page, 'Git');
    await page.waitForFunction(() => document.querySelectorAll('#git-files .git-file').length === 2);
    assert.deepEqual(await texts(page, '#git-files .git-file'), ['M a.txt', '?? new file.txt']);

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

  test('a commit takes the ticked files alone, and a changed file shows its diff', async () => {
    const git = (...args) => execFileSync('git', args, { cwd: folder, encoding: 'utf8' });
    assert.match(git('status', '--porcelain'), /^ M a\.txt\n\?\? "?new file\.txt"?\n$/);
    const { page, problems } = await studio();
    await showPane(page, 'Git');
    await page.waitForFunction(() => document.querySelectorAll('#git-files .git-file').length === 2);
    const ticked = () => page.$$eval('#git-files input', (boxes) => boxes.map((box) => [box.dataset.tick, box.checked]));
    // What git does not track yet starts unticked.
    assert.deepEqual(await ticked(), [['a.txt', true], ['new file.txt', false]]);

    await page.locator('#git-files button', { hasText: 'a.txt' }).click();
    await waitText(page, '#git-diff-path', 'a.txt');
    assert.deepEqual(await texts(page, '#git-diff .del, #git-diff .add'), ['-two', '+TWO']);
    for (const [width, height] of [[1000, 800], [1600, 1000]]) {
      await page.setViewportSize({ width, height });
      await page.locator('#git-files button', { hasText: 'new file.txt' }).click();
      await waitText(page, '#git-diff-path', 'new file.txt');
      assert.deepEqual(await texts(page, '#git-diff .add'), ['+x']);
      // However short the pane, the diff is scrolled into sight.
      const [paneTop, paneBottom, boxTop] = await page.evaluate(() => {
        const pane = document.getElementById('git').getBoundingClientRect();
        return [pane.top, pane.bottom, document.getElementById('git-diff-box').getBoundingClientRect().top];
      });
      assert.ok(boxTop >= paneTop - 1 && boxTop < paneBottom, `${width}: ${[paneTop, paneBottom, boxTop]}`);
      await screenshot(page, `workbench-git-${width}.png`);
    }

    await page.locator('#commit-message').fill('Only a');
    await page.locator('#commit-form button', { hasText: 'Commit' }).click();
    await page.waitForFunction(() => document.querySelectorAll('#git-files .git-file').length === 1);
    assert.equal(git('log', '-1', '--format=%s', '--name-only').trim(), 'Only a\n\na.txt');
    assert.match(git('status', '--porcelain'), /^\?\? "?new file\.txt"?\n$/);
    assert.equal(await page.locator('#commit-message').inputValue(), '');
    assert.doesNotMatch(await page.locator('#git-out').textContent(), /\(exit/);
    assert.equal(await page.locator('#git-diff-box').isVisible(), false);
    assert.deepEqual(await ticked(), [['new file.txt', false]]);

    // Nothing ticked: the server says so and nothing is committed.
    await page.locator('#commit-message').fill('Nothing');
    await page.locator('#commit-form button', { hasText: 'Commit' }).click();
    await waitText(page, '#git-out', 'Tick the files to commit.');
    assert.equal(await page.locator('#commit-message').inputValue(), 'Nothing');

    // A command in the command box refreshes the pane; a tick survives it.
    await page.locator('#git-files input').check();
    await page.locator('#command').fill('echo c > c.txt');
    await page.locator('#runner button', { hasText: 'Run' }).click();
    await page.waitForFunction(() => document.querySelectorAll('#git-files .git-file').length === 2);
    assert.deepEqual(await ticked(), [['c.txt', false], ['new file.txt', true]]);
    await page.locator('#commit-form button', { hasText: 'Commit' }).click();
    await page.waitForFunction(() => document.querySelectorAll('#git-files .git-file').length === 1);
    assert.match(git('status', '--porcelain'), /^\?\? c\.txt\n$/);
    assert.equal(git('log', '-1', '--format=%s', '--name-only').trim(), 'Nothing\n\nnew file.txt');

    // A turn that writes a file rereads the pane when it ends.
    gateway.script(['Adding it.\n```file: agent.txt\nfrom the agent\n```\n']);
    await page.locator('#prompt').fill('add agent.txt');
    await page.locator('#prompt').press('Enter');
    await waitIdle(page);
    assert.equal(git('status', '--porcelain'), '?? agent.txt\n?? c.txt\n');
    assert.deepEqual(await ticked(), [['agent.txt', false], ['c.txt', false]]);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

// The check runs the real cargo, which `scripts/setup test` installs.
describe('diagnostics of a Rust crate', () => {
  before(async () => {
    await useWorkspace('Crate');
  });
  // The chat forgets the run here, so that no later case joins its card.
  after(async () => {
    await requestJson(server, 'DELETE', '/api/messages');
    await restoreWorkspace();
  });

  const warnRows = (page) => texts(page, '#code .cm-lineNumbers .cm-gutterElement.warn');
  const underlines = (page, level) =>
    page.locator(`#code .cm-check-${level}`).evaluateAll((marks) => marks.map((mark) => [mark.textContent, mark.title]));
  async function check(page) {
    await page.locator('#run-check').click();
    await waitText(page, '#diag-out', 'Checking…');
    await page.waitForFunction(() => document.querySelector('#diag-out').textContent !== 'Checking…', null, { timeout: 120000 });
    return texts(page, '#diag-list button.file');
  }

  test('Check marks errors and warnings apart, opens an item at its place, and clears its marks', async () => {
    await writeFile('Cargo.toml', '[package]\nname = "broken"\nversion = "0.1.0"\nedition = "2021"\n');
    await writeFile('src/main.rs', 'fn main() {\n    let count: i32 = "text";\n    println!("{count}");\n}\n');
    const { page, problems } = await studio();
    await showPane(page, 'Check');
    await page.waitForFunction(() => document.querySelector('#diag-list p')?.textContent === '1 symbols');
    assert.deepEqual(await texts(page, '#diag-list button.file'), ['src/main.rs:1 main']);
    await page.locator('#diag-list button.file').click();
    await waitText(page, '#editor-path', 'src/main.rs');

    const items = await check(page);
    assert.equal(items.length, 1, items.join('\n'));
    assert.match(items[0], /^error src\/main\.rs:2:22 \[E0308\]: mismatched types/);
    assert.match(await page.locator('#diag-out').textContent(), /error/);
    assert.deepEqual(await badRows(page), ['2']);
    assert.deepEqual(await warnRows(page), []);
    // Underlined from the column to the end of the line, the message on hover.
    const [[marked, title]] = await underlines(page, 'error');
    assert.equal(marked, '"text";');
    assert.match(title, /^error: \[E0308\]: mismatched types/);
    await screenshot(page, 'workbench-check.png');

    // The item opens the file at its line and column.
    await openInEditor(page, 'Cargo.toml');
    await page.locator('#diag-list button.file').click();
    await waitText(page, '#editor-path', 'src/main.rs');
    await page.waitForFunction(() => document.querySelector('#code .cm-activeLineGutter')?.textContent === '2');
    assert.deepEqual(await onView(page, 'caret'), ['fn main() {\n'.length + 21, true]);

    // Warnings alone: amber marks, and the check leaves nothing red.
    await writeFile('src/main.rs', 'fn main() {\n    let unused = 1;\n}\n');
    await openInEditor(page, 'src/main.rs');
    const warnings = await check(page);
    assert.equal(warnings.length, 1, warnings.join('\n'));
    assert.match(warnings[0], /^warning src\/main\.rs:2:9 unused variable: `unused`/);
    assert.deepEqual(await badRows(page), []);
    assert.deepEqual(await warnRows(page), ['2']);
    assert.deepEqual((await underlines(page, 'warning')).map(([text]) => text), ['unused = 1;']);
    assert.equal(await page.locator('#diag-list button.warning b').evaluate((b) => getComputedStyle(b).color), 'rgb(230, 162, 60)');
    await screenshot(page, 'workbench-check-warning.png');
    await page.setViewportSize({ width: 1000, height: 800 });
    await screenshot(page, 'workbench-check-warning-narrow.png');
    await page.setViewportSize(WIDE);

    // The agent changes the marked file: its marks go, though line 2 is still
    // there, and the warnings left start no fix.
    const asked = gateway.requests.length;
    const content = '// kept as it is\nfn main() {\n    let unused = 1;\n}\n';
    gateway.script([`Done. ${JSON.stringify({ name: 'write_file', arguments: { path: 'src/main.rs', content } })}`]);
    await page.locator('#prompt').fill('add a comment at the top of src/main.rs');
    await page.locator('#prompt').press('Enter');
    await waitIdle(page);
    await waitEditorText(page, content);
    assert.deepEqual(await warnRows(page), []);
    assert.deepEqual(await underlines(page, 'warning'), []);
    assert.equal(gateway.requests.length, asked + 1);
    assert.doesNotMatch(await page.locator('#thread').innerText(), /The check failed/);

    // A fix that makes the check pass clears the marks of every file, those
    // of files the run never touched too.
    await writeFile('src/lib.rs', 'pub fn helper() {\n    let spare = 2;\n}\n');
    assert.match((await check(page)).join('\n'), /^warning src\/lib\.rs:2:9 unused variable: `spare`/m);
    const write = (text) => JSON.stringify({ name: 'write_file', arguments: { path: 'src/main.rs', content: text } });
    gateway.script(
      [`Broken. ${write('fn main() {\n    let n: i32 = "x";\n}\n')}`],
      [`Fixed. ${write('fn main() {}\n')}`],
    );
    const before = gateway.requests.length;
    await page.locator('#prompt').fill('add a typed variable to src/main.rs');
    await page.locator('#prompt').press('Enter');
    await page.locator('#thread article', { hasText: 'Fixed.' }).waitFor({ timeout: 120000 });
    await waitIdle(page);
    assert.equal(gateway.requests.length, before + 2, 'one fix pass');
    await openInEditor(page, 'src/lib.rs');
    assert.deepEqual(await warnRows(page), []);
    assert.deepEqual(await underlines(page, 'warning'), []);

    // A clean check: nothing listed, nothing marked.
    await writeFile('src/lib.rs', 'pub fn helper() {}\n');
    await writeFile('src/main.rs', 'fn main() {\n    let count: i32 = 1;\n    println!("{count}");\n}\n');
    await openInEditor(page, 'src/main.rs');
    await check(page);
    await waitText(page, '#diag-list', 'No diagnostics.');
    assert.deepEqual(await badRows(page), []);
    assert.deepEqual(await warnRows(page), []);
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
  // This run's card: the list holds the finished runs of other tests too.
  await job.locator('p', { hasText: /^Finished$/ }).waitFor();
  assert.deepEqual(await texts(job, 'p'), ['Finished', 'Background']);
  assert.deepEqual(problems, []);
  await page.close();
});

describe('no save ever replaces a file the editor did not load', () => {
  // Answers every confirm the page asks with the next of `answers`, recording the questions.
  function answerDialogs(page, answers) {
    const asked = [];
    page.on('dialog', (dialog) => {
      asked.push(dialog.message());
      return answers.shift() ? dialog.accept() : dialog.dismiss();
    });
    return asked;
  }

  const tabNames = (page) => texts(page, '#tabs .tab-name');
  const exactly = (name) => new RegExp(`^${name.replace(/[.]/g, '\\.')}$`);
  const tab = (page, name) => page.locator('#tabs .tab', { has: page.locator('.tab-name', { hasText: exactly(name) }) });
  const dirtyTabs = (page) => texts(page, '#tabs .tab.dirty .tab-name');
  const typeAtEnd = async (page, text) => {
    await page.locator(CODE).press('Control+End');
    await page.locator(CODE).pressSequentially(text);
  };

  test('open files are tabs: the unsaved dot, switching, and closing with a question for edits', async () => {
    await writeFile('tabs/a.txt', 'alpha\n');
    await writeFile('tabs/b.txt', 'beta\n');
    const { page, problems } = await studio();
    const asked = answerDialogs(page, [false, true]);
    const before = await tabNames(page);
    await openInEditor(page, 'tabs/a.txt');
    await openInEditor(page, 'tabs/b.txt');
    assert.deepEqual((await tabNames(page)).slice(before.length), ['a.txt', 'b.txt']);
    assert.deepEqual(await texts(page, '#tabs .tab.on .tab-name'), ['b.txt']);
    assert.equal(await page.locator('#tabs .tab.on').getAttribute('title'), 'tabs/b.txt');
    assert.deepEqual(await dirtyTabs(page), []);
    await typeAtEnd(page, 'two');
    assert.deepEqual(await dirtyTabs(page), ['b.txt']);

    await tab(page, 'a.txt').locator('.tab-name').click();
    await waitText(page, '#editor-path', 'tabs/a.txt');
    assert.equal(await editorText(page), 'alpha\n');
    assert.deepEqual(await dirtyTabs(page), ['b.txt'], 'a tab keeps its dot while another is shown');

    // Closing a tab with edits asks: kept on No, gone on Yes, with its edits.
    const close = (name) => tab(page, name).locator('.tab-close').click();
    await close('b.txt');
    assert.deepEqual(asked, ['tabs/b.txt has unsaved edits. Close it and lose them?']);
    assert.deepEqual(await dirtyTabs(page), ['b.txt']);
    await close('b.txt');
    await tab(page, 'b.txt').waitFor({ state: 'detached' });
    assert.equal(await fileText(server, 'tabs/b.txt'), 'beta\n');
    // A clean tab closes without a word; the tab before it is shown.
    await close('a.txt');
    await tab(page, 'a.txt').waitFor({ state: 'detached' });
    assert.equal(asked.length, 2);
    assert.deepEqual(await tabNames(page), before);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a save over a file changed on disk is refused; Reload and Overwrite each do what they say', async () => {
    await writeFile('conflict.txt', 'one\n');
    const { page, problems } = await studio();
    const sent = [];
    page.on('request', (request) => {
      if (request.url().endsWith('/api/file') && request.method() === 'PUT') sent.push(request.postDataJSON());
    });
    const loaded = await requestJson(server, 'GET', '/api/file?path=conflict.txt');
    await openInEditor(page, 'conflict.txt');
    const save = async () => {
      const answered = page.waitForResponse((r) => r.url().endsWith('/api/file') && r.request().method() === 'PUT');
      await page.locator(CODE).press('Control+s');
      await answered;
    };

    await typeAtEnd(page, 'mine');
    await writeFile('conflict.txt', 'two\n');
    await save();
    await waitText(page, '#conflict-text', 'conflict.txt changed on disk since you opened it.');
    assert.deepEqual(sent.at(-1), { path: 'conflict.txt', content: 'one\nmine', version: loaded.version });
    assert.equal(await page.locator('#status.err').textContent(), 'conflict.txt changed on disk since you opened it.');
    assert.deepEqual(await texts(page, '#conflict button'), ['Reload', 'Overwrite']);
    assert.equal(await fileText(server, 'conflict.txt'), 'two\n', 'nothing was written');
    assert.equal(await page.locator('#editor-path.dirty').count(), 1);

    // Reload: the disk's text, and the edits are gone.
    await page.locator('#conflict-reload').click();
    await waitEditorText(page, 'two\n');
    assert.equal(await page.locator('#conflict').isVisible(), false);
    assert.equal(await page.locator('#editor-path.dirty').count(), 0);
    assert.equal(await fileText(server, 'conflict.txt'), 'two\n');

    // Overwrite: the edits over the disk's text.
    await typeAtEnd(page, 'mine again');
    await writeFile('conflict.txt', 'three\n');
    await save();
    await page.locator('#conflict').waitFor();
    assert.equal(await fileText(server, 'conflict.txt'), 'three\n');
    await page.locator('#conflict-overwrite').click();
    await waitText(page, '#status', 'Saved conflict.txt');
    assert.equal(await fileText(server, 'conflict.txt'), 'two\nmine again');
    assert.deepEqual(sent.at(-1), { path: 'conflict.txt', content: 'two\nmine again' }, 'Overwrite saves without a version');
    assert.equal(await page.locator('#conflict').isVisible(), false);
    assert.equal(await page.locator('#editor-path.dirty').count(), 0);

    // The version follows each save: the next one names the text the last one wrote, and goes through.
    const written = (await requestJson(server, 'GET', '/api/file?path=conflict.txt')).version;
    await typeAtEnd(page, '!');
    await save();
    await waitText(page, '#status', 'Saved conflict.txt');
    assert.equal(await fileText(server, 'conflict.txt'), 'two\nmine again!');
    assert.equal(sent.at(-1).version, written);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('changing the folder closes the old editors, asks for their edits, and saves nothing into the new folder', async () => {
    const other = path.join(path.dirname(home), 'Other folder');
    await mkdir(other, { recursive: true });
    await writeFileOnDisk(path.join(other, 'README.md'), 'the other readme\n');
    await writeFile('README.md', 'this readme\n');
    const { page, problems } = await studio();
    const asked = answerDialogs(page, [false, true]);
    try {
      await openInEditor(page, 'README.md');
      await typeAtEnd(page, 'edited');
      const switchTo = async (folder) => {
        await page.locator('#settings-btn').click();
        await page.locator('#settings').waitFor();
        await page.locator('#workspace').fill(folder);
        await page.locator('#settings button', { hasText: 'Save' }).click();
      };

      // No: the folder stays, and so do the edits.
      await switchTo(other);
      while (asked.length < 1) await page.waitForTimeout(20);
      await settle(page);
      assert.deepEqual(asked, ['Unsaved edits in README.md will be lost. Open the other folder anyway?']);
      assert.equal((await requestJson(server, 'GET', '/api/bootstrap')).workspace, home);
      assert.equal(await page.locator('#settings').isVisible(), true, 'the dialog stays open to be changed back');
      await page.locator('#settings').press('Escape');
      await page.locator('#settings').waitFor({ state: 'hidden' });
      assert.equal(await editorText(page), 'this readme\nedited');

      // Yes: the old folder's editors close, and a save has nothing to write.
      await switchTo(other);
      await page.locator('#settings').waitFor({ state: 'hidden' });
      await waitText(page, '#folder-label', other);
      assert.equal(asked.length, 2);
      assert.equal(await page.locator('#editor-path').textContent(), 'No file open');
      assert.deepEqual(await tabNames(page), []);
      assert.equal(await editorText(page), '');
      await page.locator(CODE).click();
      await page.locator(CODE).pressSequentially('typed');
      await page.locator(CODE).press('Control+s');
      await settle(page);
      assert.equal(await readFileOnDisk(path.join(other, 'README.md'), 'utf8'), 'the other readme\n');
      assert.equal(await readFileOnDisk(path.join(home, 'README.md'), 'utf8'), 'this readme\n');

      // The new folder's file opens with its own text.
      await openInEditor(page, 'README.md');
      assert.equal(await editorText(page), 'the other readme\n');
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
      await restoreWorkspace();
    }
  });

  test('an inline edit, a hunk revert and an undo of a file with unsaved edits ask first, and send the version loaded', async () => {
    await writeFile('words2.txt', 'alpha\nbeta\n');
    const { page, problems } = await studio();
    const asked = answerDialogs(page, [false, false, false, true]);
    const bodies = {};
    page.on('request', (request) => {
      const route = new URL(request.url()).pathname;
      if (['/api/inline', '/api/hunk', '/api/undo'].includes(route)) bodies[route] = request.postDataJSON();
    });
    await openInEditor(page, 'words2.txt');
    const loaded = (await requestJson(server, 'GET', '/api/file?path=words2.txt')).version;
    gateway.script(['BETA']);
    await page.locator('#inline-btn').click();
    await select(page, 6, 10);
    await page.locator('#inline-ask').fill('upper case');
    await page.locator('#inline-ask').press('Enter');
    await waitText(page, '#status', 'Updated words2.txt');
    assert.equal(bodies['/api/inline'].version, loaded);
    const change = page.locator('#thread .work .file-change');

    // With edits, each asks; No leaves the file and the edits as they are.
    await typeAtEnd(page, 'mine');
    const requests = gateway.requests.length;
    await page.locator('#inline-btn').click();
    await page.locator('#inline-ask').fill('again');
    await page.locator('#inline-ask').press('Enter');
    await change.locator('button', { hasText: 'Revert hunk' }).click();
    await change.locator('button', { hasText: 'Undo' }).click();
    while (asked.length < 3) await page.waitForTimeout(20);
    assert.deepEqual(asked, [
      'words2.txt has unsaved edits. The inline edit works on the saved file and replaces them. Go on?',
      'words2.txt has unsaved edits. Revert the hunk and lose them?',
      'words2.txt has unsaved edits. Undo the change and lose them?',
    ]);
    await settle(page);
    assert.equal(gateway.requests.length, requests);
    assert.equal(bodies['/api/hunk'], undefined);
    assert.equal(bodies['/api/undo'], undefined);
    assert.equal(await fileText(server, 'words2.txt'), 'alpha\nBETA\n');
    assert.equal(await editorText(page), 'alpha\nBETA\nmine');

    // Yes: the hunk goes back with the version the edit left, and the editor takes the result.
    const edited = (await requestJson(server, 'GET', '/api/file?path=words2.txt')).version;
    await change.locator('button', { hasText: 'Revert hunk' }).click();
    await waitText(page, '#status', 'Reverted a hunk in words2.txt');
    assert.equal(bodies['/api/hunk'].version, edited);
    assert.equal(await fileText(server, 'words2.txt'), 'alpha\nbeta\n');
    await waitEditorText(page, 'alpha\nbeta\n');
    assert.equal(await page.locator('#editor-path.dirty').count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a change from the agent to a file with unsaved edits asks before it replaces them', async () => {
    await writeFile('agent.txt', 'before\n');
    const { page, problems } = await studio();
    const asked = answerDialogs(page, [false, true]);
    await openInEditor(page, 'agent.txt');
    await typeAtEnd(page, 'mine');
    const turn = async (content) => {
      await writeFile('agent.txt', content);
      const events = [{ type: 'file', path: 'agent.txt', diff: '', checkpoint: 0, hunks: [] }, { type: 'done' }];
      await page.route('**/api/chat', (route) =>
        route.fulfill({ status: 200, contentType: 'text/event-stream', body: events.map((e) => `data: ${JSON.stringify(e)}\n\n`).join('') }),
      );
      await page.locator('#prompt').fill('change agent.txt');
      await page.locator('#prompt').press('Enter');
      await waitIdle(page);
      await page.unroute('**/api/chat');
    };

    // Kept: the edits stay, beside the change on disk.
    await turn('from the agent\n');
    assert.deepEqual(asked, ["agent.txt has unsaved edits. Replace them with the agent's change?"]);
    assert.equal(await editorText(page), 'before\nmine');
    await waitText(page, '#conflict-text', 'agent.txt changed on disk since you opened it.');
    await page.locator(CODE).press('Control+s');
    await waitText(page, '#status', 'agent.txt changed on disk since you opened it.');
    assert.equal(await fileText(server, 'agent.txt'), 'from the agent\n');

    // Replaced: the agent's text, clean.
    await turn('from the agent, again\n');
    assert.equal(asked.length, 2);
    await waitEditorText(page, 'from the agent, again\n');
    assert.equal(await page.locator('#editor-path.dirty').count(), 0);
    assert.equal(await page.locator('#conflict').isVisible(), false);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
