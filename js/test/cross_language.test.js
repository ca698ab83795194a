// The package answers as the Python module does, on the case tables of the
// C++ and Python tests: prompts of every built-in template, filter results of
// every set-up on whole and split outputs, vision answers, errors.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { Filter, FilterOptions, parseVision, renderFmt3, renderFmt4, renderFmt5 } from '../index.js';
import { configOf, filterCases, pythonAnswers, pythonModuleDir, templateCases, textOutputs, visionCases } from './support/fixtures.js';

const skip = pythonModuleDir() === null && 'the Python module is not built';

/** What a call of ours gives, as the Python reference writes it. */
function answerOf(call) {
  try {
    return { value: call() };
  } catch (error) {
    return { error: error.message };
  }
}

// Each built-in template of a generation, as the configuration that picks it.
const TEMPLATES = {
  fmt3: [renderFmt3, [{}, ...['fmt3-v1', 'fmt3-v2', 'fmt3-v3'].map((id) => ({ use_jinja: true, template_id: id }))]],
  fmt4: [renderFmt4, [{}, ...['fmt4-v1', 'fmt4-v2', 'fmt4_hf'].map((id) => ({ use_jinja: true, template_id: id }))]],
  fmt5: [renderFmt5, ['fmt5', 'fmt5-strict', 'fmt5-no-escape'].map((id) => ({ template_id: id }))],
};
const GENERATION = new Map([[renderFmt3, 3], [renderFmt4, 4], [renderFmt5, 5]]);

test('prompts of every built-in template', { skip }, () => {
  const renders = [];
  for (const templateCase of templateCases.cases) {
    const [render, choices] = TEMPLATES[templateCase.generation];
    for (const choice of choices) renders.push({ name: templateCase.name, render, config: { ...configOf(templateCase), ...choice } });
  }
  const expected = pythonAnswers(renders.map(({ render, config }) => ({ render: GENERATION.get(render), config })));
  renders.forEach(({ name, render, config }, i) => {
    assert.deepEqual(answerOf(() => render(config)), expected[i], `${name}, ${JSON.stringify(config.template_id ?? 'liquid')}`);
  });
});

test('render errors', { skip }, () => {
  const user = { role: 'user', content: [{ type: 'text', text: 'Hi' }] };
  const renders = [
    [renderFmt3, { bogus: 1 }],
    [renderFmt4, { messages: [user, { role: 'Assistant' }] }],
    [renderFmt4, { messages: [{ role: 'user', content: null }] }],
    [renderFmt4, { messages: [user], escaped_special_tokens: { '': 5 } }],
    [renderFmt4, { messages: [{ role: 'tool', tool_call_id: 'a', content: [{ type: 'text' }] }] }],
    [renderFmt4, { messages: [{ role: 'chatbot', tool_calls: [{ id: 'a', name: 'f', parameters: '['.repeat(1000) }] }] }],
    [renderFmt5, { template: '{{ x }}' }],
    [renderFmt4, { use_jinja: true, template_jinja: 'ok\n{% for %}' }],
    [renderFmt3, { template: '{% if %}' }],
    [renderFmt4, { use_jinja: true, template_jinja: '{{ raise_exception("no") }}' }],
  ];
  const expected = pythonAnswers(renders.map(([render, config]) => ({ render: GENERATION.get(render), config })));
  renders.forEach(([render, config], i) => {
    assert.ok('error' in expected[i], JSON.stringify(config));
    assert.deepEqual(answerOf(() => render(config)), expected[i]);
  });
});

/** Our options of a set-up of filter_cases.json (the Python module's names, camelCased). */
function optionsOf(calls) {
  let options = new FilterOptions();
  for (const call of calls) {
    const [name, ...args] = typeof call === 'string' ? [call] : call;
    options = options[name.replace(/_([a-z])/g, (_, letter) => letter.toUpperCase())](...args);
  }
  return options;
}

/**
 * Citation indices in code points, as the Python module counts them. They
 * count from the start of the citation's section (the answer, or the
 * reasoning); this counts the characters beyond the BMP from the start of the
 * text of the citation's kind, which is the same for these outputs: none has
 * such a character ahead of a section that starts later.
 */
function inCodePoints(results) {
  const texts = { content: '', reasoning: '' };
  return results.map((result) => {
    texts.content += result.content ?? '';
    texts.reasoning += result.reasoning ?? '';
    const citations = result.citations.map((citation) => {
      const text = citation.isThinking ? texts.reasoning : texts.content;
      const start = [...text.slice(0, citation.startIndex)].length;
      return { ...citation, startIndex: start, endIndex: start + [...citation.text].length };
    });
    return { ...result, citations };
  });
}

function piecesOf(text, size) {
  const characters = [...text];
  const pieces = [];
  for (let i = 0; i < characters.length; i += size) pieces.push(characters.slice(i, i + size).join(''));
  return pieces;
}

test('filter results of every set-up, on whole and split outputs', { skip }, () => {
  const jobs = [];
  for (const setup of filterCases.setups) {
    for (const output of textOutputs) {
      jobs.push({ setup, filter: setup.options, pieces: [output], whole: true });
      for (const size of [1, 3, 7]) jobs.push({ setup, filter: setup.options, pieces: piecesOf(output, size), whole: false });
    }
  }
  const expected = pythonAnswers(jobs.map(({ filter, pieces, whole }) => ({ filter, pieces, whole })));
  jobs.forEach(({ setup, pieces, whole }, i) => {
    const filter = new Filter(optionsOf(setup.options));
    const results = whole
      ? [filter.processFullText(pieces[0])]
      : [...pieces.map((piece) => filter.writeDecoded(piece)), filter.flushPartials()];
    filter.free();
    assert.deepEqual({ value: inCodePoints(results) }, expected[i], `${setup.name}: ${JSON.stringify(pieces)}`);
  });
});

test('citations carry the document ids of the message history', { skip }, () => {
  const messages = [
    { role: 'user', content: [{ type: 'text', text: 'Hi' }] },
    { role: 'chatbot', tool_calls: [{ id: 'call-a', name: 'search', parameters: '{}' }] },
    { role: 'tool', tool_call_id: 'call-a', content: [{ type: 'document', document: { id: 'web-1' } }] },
  ];
  const documents = [{ id: 'doc-a' }, { id: 'doc-b' }];
  const output = '<|START_RESPONSE|><co>x</co: 0:[1],1:[0,5]>y<co>z</co: 2:[0]>';
  const calls = ['fmt4', ['with_message_history', messages, documents]];
  const [expected] = pythonAnswers([{ filter: calls, pieces: [output], whole: true }]);
  const result = new Filter(optionsOf(calls)).processFullText(output);
  assert.deepEqual({ value: inCodePoints([result]) }, expected);
  assert.deepEqual(result.citations[0].sources.map((source) => source.documentIds), [['doc-b'], ['web-1', '']]);
});

test('vision answers', { skip }, () => {
  const expected = pythonAnswers(visionCases.cases.map(({ text }) => ({ vision: text })));
  visionCases.cases.forEach(({ name, text }, i) => {
    assert.deepEqual(answerOf(() => parseVision(text)), expected[i], name);
  });
});
