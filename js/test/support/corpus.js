// The chat-template corpus of the shared conformance material: 70 templates,
// 16 contexts, the goldens Python's Jinja2 made (read where they are).
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';

import { repository } from './fixtures.js';

export const corpusDir = process.env.ORVALE_CONFORMANCE_DIR ?? path.join(repository, '../shared/conformance');
export const haveCorpus = existsSync(path.join(corpusDir, 'goldens_manifest.json'));

/** The instant the goldens' strftime_now formats, in local time. */
export const corpusNow = new Date(2025, 0, 15, 9, 30, 0);

function names(dir, suffix) {
  return readdirSync(dir).filter((n) => n.endsWith(suffix)).map((n) => n.slice(0, -suffix.length)).sort();
}

/**
 * Every pair, in the conformance checker's order: {name, template (name),
 * source, variables, expected: {status: 'ok', text} | {status: 'error', type}}.
 */
export function corpusPairs() {
  const manifest = JSON.parse(readFileSync(path.join(corpusDir, 'goldens_manifest.json'), 'utf8')).pairs;
  const pairs = [];
  for (const template of names(path.join(corpusDir, 'chat_templates'), '.jinja')) {
    const source = readFileSync(path.join(corpusDir, 'chat_templates', `${template}.jinja`), 'utf8');
    const contexts = names(path.join(corpusDir, 'contexts'), '.json').map((c) => [c, path.join(corpusDir, 'contexts', `${c}.json`)]);
    const own = path.join(corpusDir, 'contexts/specific', template);
    if (existsSync(own)) contexts.push(...names(own, '.json').map((c) => [c, path.join(own, `${c}.json`)]));
    for (const [context, file] of contexts) {
      const name = `${template}__${context}`;
      const golden = manifest[name];
      const expected = golden.status === 'ok'
        ? { status: 'ok', text: readFileSync(path.join(corpusDir, 'goldens', `${name}.txt`), 'utf8') }
        : { status: 'error', type: golden.type };
      pairs.push({ name, template, source, variables: JSON.parse(readFileSync(file, 'utf8')), expected });
    }
  }
  return pairs;
}
