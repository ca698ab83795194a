// The type declarations: a TypeScript user of every part of the interface
// compiles with --strict, and what must not compile does not.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const tsc = fileURLToPath(new URL('../node_modules/typescript/bin/tsc', import.meta.url));

test('a TypeScript user compiles against the declarations', { skip: !existsSync(tsc) && 'typescript is not installed (npm ci)' }, () => {
  const project = fileURLToPath(new URL('tsconfig.json', import.meta.url));
  try {
    execFileSync(process.execPath, [tsc, '-p', project], { stdio: 'pipe' });
  } catch (error) {
    assert.fail(error.stdout.toString());
  }
});
