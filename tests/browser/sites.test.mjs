// The five kinds of scaffolded project, built through POST /api/build and
// opened through the preview route in headless Chromium: the menu, the forms,
// the year, the app's views, the store's cart and the about pages, with no
// console error on any page.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, requestJson, startServer, stopServer, watchProblems } from './harness.mjs';

const received = 'Received. We will write back.';
const viewports = { narrow: { width: 390, height: 844 }, wide: { width: 1280, height: 900 } };

let server;
let previewBase; // "/preview/<token>/", from the bootstrap
let browser;
const contexts = {}; // one per viewport; a context is slow to make, a page is not

// A page that records every console error, uncaught exception and failed request.
async function openPage(viewport) {
  const page = await contexts[viewport].newPage();
  const problems = await watchProblems(page);
  return { page, problems, close: () => page.close() };
}

function previewUrl(path) {
  return server.url(`${previewBase}${path}`);
}

async function isShown(page, selector) {
  return page.locator(selector).isVisible();
}

// Sends the form empty (the browser holds it back), then filled in.
async function submitForm(form) {
  const note = form.locator('.form-note');
  await form.locator('button[type="submit"]').click();
  assert.equal(await note.textContent(), '', 'an empty required field stops the form');
  for (const field of await form.locator('input, textarea').all()) {
    await field.fill((await field.getAttribute('type')) === 'email' ? 'reader@example.com' : 'Hello there');
  }
  await form.locator('button[type="submit"]').click();
  await note.filter({ hasText: received }).waitFor({ timeout: 5000 });
  for (const field of await form.locator('input, textarea').all()) assert.equal(await field.inputValue(), '');
}

// The menu folds behind its button below 800px and opens and closes with it.
async function checkMenu(page) {
  assert.equal(await isShown(page, '.nav'), false);
  const toggle = page.locator('.nav-toggle');
  await toggle.click();
  assert.equal(await isShown(page, '.nav'), true);
  assert.equal(await toggle.getAttribute('aria-expanded'), 'true');
  await toggle.click();
  assert.equal(await isShown(page, '.nav'), false);
  assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
}

async function columns(page, selector) {
  return page.locator(selector).first().evaluate((element) => getComputedStyle(element).gridTemplateColumns.split(' ').length);
}

const projects = [
  {
    kind: 'website',
    prompt: 'Build a website for a ceramics studio in Lisbon',
    paper: 'rgb(244, 239, 230)',
    about: 'About',
  },
  { kind: 'app', prompt: 'Build a web app for tracking freelance invoices', paper: 'rgb(243, 246, 245)' },
  { kind: 'dashboard', prompt: 'Build a dashboard for a delivery fleet', paper: 'rgb(238, 241, 246)' },
  {
    kind: 'store',
    prompt: 'Build a store for handmade notebooks',
    paper: 'rgb(251, 246, 241)',
    about: 'About',
  },
  { kind: 'docs', prompt: 'Create a guide for the widget toolkit', paper: 'rgb(243, 246, 244)', about: 'Guide' },
];

before(async () => {
  server = await startServer();
  previewBase = (await requestJson(server, 'GET', '/api/bootstrap')).preview_base;
  for (const project of projects) {
    const reply = await requestJson(server, 'POST', '/api/build', { prompt: project.prompt });
    assert.equal(reply.ok, true, JSON.stringify(reply));
    project.entry = reply.entry;
  }
  browser = await launchBrowser();
  for (const [name, viewport] of Object.entries(viewports)) contexts[name] = await browser.newContext({ viewport });
});

after(async () => {
  await browser?.close();
  await stopServer(server);
});

for (const project of projects) {
  describe(`${project.kind} project`, () => {
    test('narrow: the menu, a form and the year', async () => {
      const { page, problems, close } = await openPage('narrow');
      await page.goto(previewUrl(project.entry));
      assert.equal(
        await page.evaluate(() => getComputedStyle(document.body).backgroundColor),
        project.paper,
        'styles.css is applied',
      );
      await checkMenu(page);
      assert.equal(await page.locator('#year').textContent(), String(new Date().getFullYear()));
      const forms = page.locator('form[data-form]');
      // The app's home page has views but no form.
      assert.equal(await forms.count(), project.kind === 'app' ? 0 : 1);
      if (project.kind !== 'app') await submitForm(forms.first());
      for (const grid of ['.grid', '.metrics', '.split', '.shell']) {
        if ((await page.locator(grid).count()) > 0) assert.equal(await columns(page, grid), 1, `${grid} folds`);
      }
      assert.deepEqual(problems, []);
      await close();
    });

    test('wide: the nav shows without the menu button', async () => {
      const { page, problems, close } = await openPage('wide');
      await page.goto(previewUrl(project.entry));
      assert.equal(await isShown(page, '.nav-toggle'), false);
      assert.equal(await isShown(page, '.nav'), true);
      const wideColumns = { '.grid': 3, '.metrics': 3, '.split': 2, '.shell': 2 };
      for (const [grid, count] of Object.entries(wideColumns)) {
        if ((await page.locator(grid).count()) > 0) assert.equal(await columns(page, grid), count, grid);
      }
      assert.deepEqual(problems, []);
      await close();
    });

    if (project.about) {
      test('the about page and its way back to the form', async () => {
        const { page, problems, close } = await openPage('narrow');
        await page.goto(previewUrl(project.entry));
        await page.locator('.nav-toggle').click();
        await page.locator('.nav').getByRole('link', { name: project.about }).click();
        await page.waitForURL(/about\.html$/);
        assert.equal(await page.locator('.nav a[aria-current="page"]').textContent(), project.about);
        await checkMenu(page);
        await page.getByRole('link', { name: 'Back to the form' }).click();
        await page.waitForURL(/index\.html#contact$/);
        assert.equal(await isShown(page, '#contact form'), true);
        assert.deepEqual(problems, []);
        await close();
      });
    }
  });
}

test('the app switches views by its buttons and by the nav link', async () => {
  const app = projects.find((project) => project.kind === 'app');
  const { page, problems, close } = await openPage('wide');
  await page.goto(previewUrl(app.entry));
  const shown = async () => page.locator('.view').evaluateAll((views) => views.filter((view) => view.offsetParent).map((view) => view.id));
  assert.deepEqual(await shown(), ['today']);
  await page.getByRole('button', { name: 'Clients' }).click();
  assert.deepEqual(await shown(), ['clients']);
  assert.equal(await page.getByRole('button', { name: 'Clients' }).getAttribute('class'), 'on');
  assert.equal(await page.getByRole('button', { name: 'Today' }).getAttribute('class'), '');
  assert.equal(await page.locator('#clients li').first().textContent(), 'Tracking Active');
  await page.locator('.nav').getByRole('link', { name: 'Projects' }).click();
  assert.deepEqual(await shown(), ['projects']);
  assert.equal(await page.getByRole('button', { name: 'Projects' }).getAttribute('aria-pressed'), 'true');
  assert.equal(await page.locator('#projects li').first().textContent(), 'Tracking In progress');
  assert.deepEqual(problems, []);
  await close();
});

test('the store counts its cart', async () => {
  const store = projects.find((project) => project.kind === 'store');
  const { page, problems, close } = await openPage('wide');
  await page.goto(previewUrl(store.entry));
  const cart = page.locator('#cart');
  assert.equal(await cart.textContent(), 'Cart · 0');
  const add = page.locator('[data-add]');
  assert.equal(await add.count(), 6);
  await add.nth(0).click();
  await add.nth(4).click();
  assert.equal(await cart.textContent(), 'Cart · 2');
  assert.equal(await add.nth(0).textContent(), 'Added');
  assert.equal(await add.nth(1).textContent(), 'Add');
  await add.nth(0).click();
  assert.equal(await cart.textContent(), 'Cart · 3');
  assert.deepEqual(problems, []);
  await close();
});

test('the dashboard draws its week and the docs link their sections', async () => {
  const dashboard = projects.find((project) => project.kind === 'dashboard');
  const docs = projects.find((project) => project.kind === 'docs');
  const { page, problems, close } = await openPage('wide');
  await page.goto(previewUrl(dashboard.entry));
  const heights = await page.locator('.bar').evaluateAll((bars) => bars.map((bar) => bar.getBoundingClientRect().height));
  assert.equal(heights.length, 5);
  const tallest = Math.max(...heights);
  assert.deepEqual(
    heights.map((height) => Math.round((height / tallest) * 90)),
    [72, 90, 64, 84, 48],
  );
  await page.goto(previewUrl(docs.entry));
  await page.locator('.side').getByRole('link', { name: 'Toolkit' }).click();
  await page.waitForURL(/#toolkit$/);
  assert.equal(await page.locator('#toolkit h2').textContent(), 'Toolkit');
  assert.deepEqual(problems, []);
  await close();
});
