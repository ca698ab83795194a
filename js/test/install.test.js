// The tarball `npm pack` made installs offline into a fresh project, as users
// install it, and works there: its module, loader and declarations are in it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { mkdtemp, readdir, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

import { repository } from './support/fixtures.js';

const { version } = JSON.parse(readFileSync(path.join(repository, 'js/package.json'), 'utf8'));
const tarball = process.env.ORVALE_PACKAGE_TARBALL ?? path.join(repository, 'build/wasm', `zelvan-orvale-${version}.tgz`);

test('the packed tarball installs offline and works', { skip: !existsSync(tarball) && `no tarball at ${tarball}` }, async () => {
  const project = await mkdtemp(path.join(os.tmpdir(), 'orvale-install-'));
  try {
    await writeFile(path.join(project, 'package.json'), JSON.stringify({ name: 'user', private: true, type: 'module' }));
    execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', tarball], { cwd: project, stdio: 'pipe' });
    const installed = path.join(project, 'node_modules/zelvan-orvale');
    assert.deepEqual((await readdir(installed)).sort(), ['README.md', 'index.d.ts', 'index.js', 'lib', 'package.json', 'wasm']);
    await writeFile(path.join(project, 'use.js'), `
      import { Filter, renderFmt4 } from 'zelvan-orvale';
      const prompt = renderFmt4({ messages: [{ role: 'user', content: [{ type: 'text', text: 'Hi' }] }] });
      const content = Filter.fmt4().processFullText('<|START_RESPONSE|>Hello<|END_RESPONSE|>').content;
      console.log(JSON.stringify([prompt.startsWith('<BOS_TOKEN>'), content]));`);
    const output = execFileSync('node', ['use.js'], { cwd: project }).toString();
    assert.deepEqual(JSON.parse(output), [true, 'Hello']);
  } finally {
    await rm(project, { recursive: true, force: true });
  }
});
