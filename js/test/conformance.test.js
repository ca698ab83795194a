// The chat-template corpus: every (template, context) pair renders to Python
// Jinja2's golden text, and every pair where Jinja2 raises raises the same
// exception type.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { ChatTemplate } from '../index.js';
import { corpusDir, corpusNow, corpusPairs, haveCorpus } from './support/corpus.js';

test('the chat-template corpus renders as Jinja2 does', { skip: !haveCorpus && `no conformance material at ${corpusDir}` }, () => {
  const templates = new Map();
  const failures = [];
  const pairs = corpusPairs();
  for (const { name, template, source, variables, expected } of pairs) {
    let outcome;
    try {
      if (!templates.has(template)) templates.set(template, new ChatTemplate(source, { now: corpusNow }));
      outcome = { status: 'ok', text: templates.get(template).render(variables) };
    } catch (error) {
      outcome = { status: 'error', type: error.type ?? error.name };
    }
    if (JSON.stringify(outcome) !== JSON.stringify(expected)) failures.push(name);
  }
  for (const template of templates.values()) template.free();
  assert.equal(pairs.length, 775);
  assert.deepEqual(failures, []);
});
