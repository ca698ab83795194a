// The package in a real browser: Debian's chromium, headless, opens a page
// served from 127.0.0.1 that imports the package, renders the bundled example
// conversation and streams the bundled answer through the filter; the page's
// results must equal Node's.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { createServer } from 'node:http';
import os from 'node:os';
import path from 'node:path';

import { exampleRun } from './support/example_run.js';
import { repository } from './support/fixtures.js';

const CHROMIUM = process.env.ORVALE_CHROMIUM ?? '/usr/bin/chromium';
// As root in a closed network: no sandbox, and nothing that reaches out.
const CHROMIUM_FLAGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.wasm': 'application/wasm',
  '.json': 'application/json', '.txt': 'text/plain' };

let playwright = null;
try {
  playwright = await import('playwright-core');
} catch {}
const skip = (!existsSync(CHROMIUM) && `no chromium at ${CHROMIUM}`) || (!playwright && 'playwright-core is not installed (npm ci)');

/** A server of the repository's files on 127.0.0.1, on a port of its own. */
async function serveRepository() {
  const server = createServer(async (request, response) => {
    const file = path.join(repository, decodeURIComponent(new URL(request.url, 'http://x').pathname));
    if (!file.startsWith(repository)) return response.writeHead(403).end();
    try {
      const body = await readFile(file);
      response.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream' }).end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return server;
}

test('the bundled example gives the same results in chromium as in Node', { skip, timeout: 120_000 }, async () => {
  const inNode = await exampleRun((file) => readFile(path.join(repository, file), 'utf8'));
  const server = await serveRepository();
  const profile = await mkdtemp(path.join(os.tmpdir(), 'orvale-chromium-'));
  const browser = await playwright.chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS, timeout: 60_000,
  }).catch(async (error) => {
    server.close();
    await rm(profile, { recursive: true, force: true });
    throw error;
  });
  try {
    const page = await browser.newPage();
    const { port } = server.address();
    await page.goto(`http://127.0.0.1:${port}/js/test/browser/page.html`, { timeout: 60_000 });
    await page.waitForFunction(() => document.getElementById('result').textContent !== '', null, { timeout: 60_000 });
    const inBrowser = JSON.parse(await page.textContent('#result'));
    assert.deepEqual(inBrowser, inNode);
    assert.ok(inNode.prompt.startsWith('<BOS_TOKEN>'));
    assert.ok(inNode.writes.some((write) => write.citations.some((c) => c.sources[0].documentIds[0] === 'care-guide-3')));
  } finally {
    await browser.close();
    server.close();
    await rm(profile, { recursive: true, force: true });
  }
});
