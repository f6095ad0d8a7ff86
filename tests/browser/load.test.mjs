// The studio page's first load with nothing cached: every file of the page
// comes gzipped and whole, and the figures the README quotes (bytes over the
// wire, navigation to first paint and to a booted studio) are printed.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { WIDE, launchBrowser, startServer, stopServer, watchProblems } from './harness.mjs';

let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await stopServer(server);
});

// One load in a new context (an empty cache): what the page's own files
// weighed and when the page painted and booted, from the navigation's start.
async function coldLoad() {
  const context = await browser.newContext({ viewport: WIDE });
  const page = await context.newPage();
  const problems = await watchProblems(page);
  const encodings = new Map();
  page.on('response', async (response) => {
    const path = new URL(response.url()).pathname;
    if (path.startsWith('/api/')) return;
    // A response that comes in as the context closes has no headers to read, and is not one of the load's.
    const headers = await response.allHeaders().catch(() => null);
    if (headers) encodings.set(path, headers['content-encoding'] ?? '');
  });
  await page.goto(server.url('/'));
  await page.waitForFunction(() => document.querySelectorAll('#chats option').length > 0);
  const booted = await page.evaluate(() => performance.now());
  const figures = await page.evaluate(() => {
    const [navigation] = performance.getEntriesByType('navigation');
    const files = [navigation, ...performance.getEntriesByType('resource')].filter(
      (entry) => !new URL(entry.name).pathname.startsWith('/api/'),
    );
    const paint = Object.fromEntries(performance.getEntriesByType('paint').map((entry) => [entry.name, entry.startTime]));
    return {
      files: files.map((entry) => ({
        path: new URL(entry.name).pathname,
        wire: entry.transferSize,
        encoded: entry.encodedBodySize,
        decoded: entry.decodedBodySize,
      })),
      firstPaint: paint['first-paint'],
      firstContentfulPaint: paint['first-contentful-paint'],
    };
  });
  await context.close();
  assert.deepEqual(problems, []);
  return { ...figures, booted, encodings };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

test('the page loads gzipped with nothing cached, and its weight and paint times are printed', async () => {
  const loads = [];
  for (let round = 0; round < 5; round++) loads.push(await coldLoad());

  const { files, encodings } = loads[0];
  const paths = files.map((file) => file.path);
  for (const wanted of ['/', '/style.css', '/js/main.js', '/js/vendor.js']) assert.ok(paths.includes(wanted), wanted);
  // Every file of the page came gzipped, so smaller than it is.
  for (const file of files) {
    assert.equal(encodings.get(file.path), 'gzip', file.path);
    assert.ok(file.encoded > 0 && file.encoded < file.decoded, `${file.path}: ${file.encoded} of ${file.decoded}`);
  }
  for (const load of loads) {
    assert.ok(load.firstContentfulPaint > 0, 'the page painted');
    assert.ok(load.booted >= load.firstContentfulPaint);
  }

  const sum = (key) => files.reduce((total, file) => total + file[key], 0);
  console.log(
    `page load: ${files.length} requests, ${sum('wire')} bytes over the wire with headers ` +
      `(${sum('encoded')} of body gzipped, ${sum('decoded')} unpacked); ` +
      `vendor.js ${files.find((file) => file.path === '/js/vendor.js').encoded} gzipped`,
  );
  console.log(
    `page load, median of ${loads.length} with an empty cache: first paint ` +
      `${median(loads.map((load) => load.firstPaint)).toFixed(1)} ms, first contentful paint ` +
      `${median(loads.map((load) => load.firstContentfulPaint)).toFixed(1)} ms, studio booted ` +
      `${median(loads.map((load) => load.booted)).toFixed(1)} ms`,
  );
});
