// Commands a model asks to run wait for the user in the page: a card in the
// thread with the exact command, whose answers reach the model; a prefix
// always allowed runs later commands at once, but never one chained onto
// it; and a page opened during the wait shows the card too.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import {
  launchBrowser,
  openStudio,
  requestJson,
  startGateway,
  startServer,
  stopServer,
  waitIdle,
} from './harness.mjs';

let server;
let gateway;
let browser;
let context;

before(async () => {
  server = await startServer();
  gateway = await startGateway();
  browser = await launchBrowser();
  context = await browser.newContext();
  await requestJson(server, 'POST', '/api/settings', { gateway: gateway.url, token: 'gateway-key', model: 'fast' });
});

after(async () => {
  await browser?.close();
  gateway?.close();
  await stopServer(server);
});

const run = (command) => JSON.stringify({ name: 'run', arguments: { command } });

// What the model was told after its calls of the latest turn.
const lastResults = () => gateway.requests.at(-1).messages.at(-1).content;

async function ask(page, text) {
  await page.locator('#prompt').fill(text);
  await page.locator('#prompt').press('Enter');
}

async function screenshot(page, name) {
  if (process.env.QM_SCREENSHOTS) await page.screenshot({ path: path.join(process.env.QM_SCREENSHOTS, name) });
}

test('a command waits for its card, and each answer reaches the model', async () => {
  const { page, problems } = await openStudio(context, server, { width: 1000, height: 800 });
  gateway.script([`I will list the folder. ${run('echo listed')}`], ['Listed.']);
  await ask(page, 'list the folder');
  const card = page.locator('.approval');
  await card.waitFor();
  assert.equal(await card.locator('.approval-command').textContent(), 'echo listed');
  assert.match(await card.textContent(), /I will list the folder\./);
  assert.equal(await card.locator('.approval-prefix').inputValue(), 'echo listed');
  const jobs = await requestJson(server, 'GET', '/api/jobs');
  assert.equal(jobs.jobs[0].status, 'Waiting for approval');
  await screenshot(page, 'approval-1000x800.png');
  await page.setViewportSize({ width: 1600, height: 1000 });
  await screenshot(page, 'approval-1600x1000.png');
  await card.getByRole('button', { name: 'Run once' }).click();
  await waitIdle(page);
  assert.equal(await page.locator('.approval').count(), 0);
  assert.match(lastResults(), /^Results from the folder:\nrun echo listed: listed\n\(exit 0\)/);

  gateway.script([run('touch refused.txt')], ['Left it.']);
  await ask(page, 'touch it');
  await page.locator('.approval').getByRole('button', { name: "Don't run" }).click();
  await waitIdle(page);
  assert.match(lastResults(), /^Results from the folder:\nrun touch refused\.txt: The user did not allow this command\./);
  const tree = await requestJson(server, 'GET', '/api/tree');
  assert.ok(!JSON.stringify(tree).includes('refused.txt'));
  assert.deepEqual(problems, []);
  await page.close();
});

test('an always-allowed prefix runs later commands at once, but not one chained onto it', async () => {
  const { page, problems } = await openStudio(context, server);
  gateway.script([run('echo first')], ['ok']);
  await ask(page, 'say first');
  const card = page.locator('.approval');
  await card.waitFor();
  await card.locator('.approval-prefix').fill('echo');
  await card.getByRole('button', { name: 'Always allow commands starting with' }).click();
  await waitIdle(page);
  assert.equal((await requestJson(server, 'GET', '/api/bootstrap')).allowed_commands, 'echo');

  gateway.script([run('echo again') + run('echo again & touch x')], ['ok']);
  await ask(page, 'say again');
  await page.locator('.approval').waitFor();
  assert.equal(await page.locator('.approval .approval-command').textContent(), 'echo again & touch x');
  await page.locator('.approval').getByRole('button', { name: "Don't run" }).click();
  await waitIdle(page);
  const results = lastResults();
  assert.match(results, /run echo again: again\n\(exit 0\)/);
  assert.match(results, /run echo again & touch x: The user did not allow this command\./);

  // The settings dialog shows the saved prefix, editable.
  await page.locator('#settings-btn').click();
  await page.waitForFunction(() => document.querySelector('#allowed-commands').value === 'echo');
  assert.equal(await page.locator('#approvals').inputValue(), 'ask');
  await page.keyboard.press('Escape');
  assert.deepEqual(problems, []);
  await page.close();
});

test('a page opened during the wait shows the card and can answer it', async () => {
  const first = await openStudio(context, server);
  gateway.script([run('printf later')], ['Done.']);
  await ask(first.page, 'run it later');
  await first.page.locator('.approval').waitFor();

  const second = await openStudio(context, server);
  const card = second.page.locator('.approval');
  await card.waitFor();
  assert.equal(await card.locator('.approval-command').textContent(), 'printf later');
  await card.getByRole('button', { name: 'Run once' }).click();
  await waitIdle(first.page);
  assert.match(lastResults(), /run printf later: later\n\(exit 0\)/);
  assert.equal(await second.page.locator('.approval').count(), 0);
  // The first page's card goes once its turn is over.
  await first.page.waitForFunction(() => document.querySelectorAll('.approval').length === 0);
  assert.deepEqual(first.problems, []);
  assert.deepEqual(second.problems, []);
  await first.page.close();
  await second.page.close();
});
