// The case tables the C++ and Python tests use, read where they are, and the
// Python module's answers for comparison.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

export const repository = fileURLToPath(new URL('../../../', import.meta.url));

function json(relative) {
  return JSON.parse(readFileSync(path.join(repository, relative), 'utf8'));
}

export const templateCases = json('tests/templating/template_cases.json');
export const filterCases = json('tests/parsing/filter_cases.json');
export const visionCases = json('tests/python/vision_cases.json');

/** The configuration of a template case: its named parts merged in, then its own settings. */
export function configOf(templateCase) {
  const config = {};
  for (const part of templateCase.use ?? []) Object.assign(config, templateCases.parts[part]);
  return Object.assign(config, templateCase.config);
}

/** Outputs the filter tests can write as JavaScript strings (not the invalid UTF-8 ones). */
export const textOutputs = filterCases.outputs.filter((output) => typeof output === 'string');

/**
 * The Python module's build folder: ORVALE_PYTHONPATH, else the test or dev
 * build's; null when none is built (the comparisons are then skipped, unless
 * ORVALE_PYTHONPATH named one).
 */
export function pythonModuleDir() {
  if (process.env.ORVALE_PYTHONPATH) return process.env.ORVALE_PYTHONPATH;
  for (const build of ['build/test', 'build/dev']) {
    const dir = path.join(repository, build, 'src/python_module');
    if (existsSync(dir)) return dir;
  }
  return null;
}

/** The Python module's answers to `jobs` (see support/python_reference.py). */
export function pythonAnswers(jobs) {
  const output = execFileSync('/usr/bin/python3', [fileURLToPath(new URL('python_reference.py', import.meta.url))], {
    input: JSON.stringify(jobs),
    env: { ...process.env, PYTHONPATH: pythonModuleDir() },
    maxBuffer: 1 << 30,
  });
  return JSON.parse(output.toString('utf8'));
}
