// The package's interface: errors and their kinds, immutable options, filters
// and their lifetime, indices in UTF-16 code units, chat templates, vision.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { ChatTemplate, Filter, FilterOptions, OrvaleError, TemplateError, parseVision, renderFmt3, renderFmt4, renderFmt5 } from '../index.js';

const user = (text) => ({ role: 'user', content: [{ type: 'text', text }] });

test('renders a prompt from a configuration object', () => {
  const config = { messages: [user('Hi')], template_jinja: '{{ messages[0].content[0].text }} {{ grounding }}' };
  assert.equal(renderFmt5(config), 'Hi ENABLED');
  assert.equal(renderFmt4({ ...config, use_jinja: true }), 'Hi ENABLED');
  assert.ok(renderFmt3({}).startsWith('<BOS_TOKEN>'));
  // integers of 64 bits as BigInt, exactly
  const big = { use_jinja: true, template_jinja: '{{ n }} {{ m }}', additional_template_fields: { n: 2n ** 63n - 1n, m: 2n ** 64n - 1n } };
  assert.equal(renderFmt4(big), '9223372036854775807 18446744073709551615');
});

test('errors are OrvaleErrors of the library kinds, with the Python module texts', () => {
  const cases = [
    [() => renderFmt3({ bogus: 1 }), 'json', /^Invalid config: unknown field 'bogus', expected one of: messages, /],
    [() => renderFmt3({ template: '{% if %}' }), 'liquidTemplate', /^Render error: Template parsing error: /],
    [() => renderFmt4({ use_jinja: true, template_jinja: 'ok\n{% for %}' }), 'jinjaTemplate', /^Render error: Template parsing error: .*\(line 2\)/],
    [() => renderFmt5({ template: '{{ x }}' }), 'templateValidation', /^Render error: Template validation error: FMT5 does not support liquid templates/],
    [() => parseVision('Hello\n[visual_element]\n'), 'visionParse', /^unclosed \[visual_element\] starting at byte offset 6$/],
    [() => new FilterOptions().withMessageHistory([{ content: [] }]), 'json', /^Invalid messages: \[0\]: missing field 'role'$/],
    [() => new FilterOptions().withMessageHistory(null, [1]), 'json', /^Invalid documents: \[0\]: invalid type: expected an object, found an integer$/],
  ];
  for (const [call, kind, message] of cases) {
    assert.throws(call, (error) => {
      assert.ok(error instanceof OrvaleError && error instanceof Error);
      assert.equal(error.name, 'OrvaleError');
      assert.equal(error.kind, kind);
      assert.match(error.message, message);
      return true;
    });
  }
});

test('filter options are immutable and chain', () => {
  const plain = new FilterOptions();
  const fmt4 = plain.fmt4();
  assert.notEqual(fmt4, plain);
  const output = '<|START_RESPONSE|>Hello<|END_RESPONSE|> tail';
  assert.equal(new Filter(plain).processFullText(output).content, output);
  assert.equal(new Filter(fmt4).processFullText(output).content, 'Hello');
  const stopped = new Filter(fmt4.withExclusiveStops(['ll']).withChunkSize(2)).processFullText(output);
  assert.equal(stopped.content, 'He');
  assert.equal(new Filter(fmt4.removeToken('<|START_RESPONSE|>')).processFullText(output).content, null);
  // chunks past 32 bits hold everything until the end, as in the Python module
  const held = new Filter(plain.withChunkSize(2 ** 40));
  assert.equal(held.writeDecoded('abc').content, null);
  assert.equal(held.flushPartials().content, 'abc');
});

test('results are plain objects with every key', () => {
  const filter = Filter.fmt4();
  assert.deepEqual(filter.writeDecoded('<|START_RESPONSE|>Hi'), { content: 'Hi', reasoning: null, toolCalls: [], citations: [], searchQueries: [] });
  const action = '<|START_ACTION|>[{"tool_call_id": "0", "tool_name": "search", "parameters": {"query": "cats"}}]<|END_ACTION|>';
  assert.deepEqual(Filter.fmt4().processFullText(action).toolCalls, [
    { index: 0, id: '0', name: 'search', arguments: '{"query": "cats"}', processedParams: [] },
  ]);
  assert.deepEqual(new Filter(new FilterOptions().fmt4().streamProcessedParams()).processFullText(action).toolCalls, [
    { index: 0, id: '0', name: 'search', arguments: '', processedParams: [{ name: 'query', valueDelta: '"cats"' }] },
  ]);
  const queries = new Filter(new FilterOptions().searchQuery()).processFullText('Search: cats|||dogs');
  assert.deepEqual(queries.searchQueries, [{ index: 0, text: 'cats' }, { index: 1, text: 'dogs' }]);
});

test('a filter knows when it is in reasoning', () => {
  const filter = Filter.fmt4();
  assert.equal(filter.isReasoning(), true);
  assert.equal(filter.writeDecoded('Let me think.<|END_THINKING|>').reasoning, 'Let me think.');
  assert.equal(filter.isReasoning(), false);
});

test('citation indices count UTF-16 code units, so slice gives the cited text', () => {
  // Indices count from the start of the citation's section: here the
  // reasoning and the response, each the whole text of its kind.
  const output = '<|START_THINKING|>😀 sure <co>🐈 cats</co: 0:[0]><|END_THINKING|><|START_RESPONSE|>'
    + 'Cats 😺 <co>purr 😸</co: 0:[1]>, 🐾 <co>nap</co: 1:[0]>.<|END_RESPONSE|>';
  for (const size of [1, 2, 5, output.length]) {
    const filter = Filter.fmt4();
    const texts = { content: '', reasoning: '' };
    const citations = [];
    for (const piece of [...output.matchAll(new RegExp(`[^]{1,${size}}`, 'gu'))].map((m) => m[0])) {
      const result = filter.writeDecoded(piece);
      texts.content += result.content ?? '';
      texts.reasoning += result.reasoning ?? '';
      citations.push(...result.citations);
    }
    assert.deepEqual(citations.map((c) => c.text), ['🐈 cats', 'purr 😸', 'nap']);
    for (const citation of citations) {
      const text = citation.isThinking ? texts.reasoning : texts.content;
      assert.equal(text.slice(citation.startIndex, citation.endIndex), citation.text, `pieces of ${size}`);
    }
  }
});

test('free releases a filter at once, twice is harmless, use afterwards throws', () => {
  const filter = Filter.fmt3(4);
  filter.free();
  filter.free();
  assert.throws(() => filter.writeDecoded('x'), /freed/);
  const disposed = Filter.fmt5();
  disposed[Symbol.dispose ?? Symbol.for('Symbol.dispose')]();
  assert.throws(() => disposed.isReasoning(), /freed/);
});

test('arguments of the wrong type are refused', () => {
  const options = new FilterOptions();
  assert.throws(() => options.withChunkSize(-1), RangeError);
  assert.throws(() => options.withChunkSize(1.5), RangeError);
  assert.throws(() => options.zorlNestedXml('yes'), TypeError);
  assert.throws(() => options.withInclusiveStops(['a', 1]), TypeError);
  assert.throws(() => options.removeToken(null), TypeError);
  assert.throws(() => new Filter({}), TypeError);
  assert.throws(() => Filter.fmt4().writeDecoded(5), TypeError);
  assert.throws(() => parseVision(['text']), TypeError);
  assert.throws(() => renderFmt4([]), TypeError);
  assert.throws(() => renderFmt4(null), TypeError);
});

test('vision answers as plain objects with camelCase keys', () => {
  assert.deepEqual(parseVision('[visual_element]\ntype: table\nbbox: 0,0,10,10\n[/visual_element]\nHi'), {
    segments: [
      { type: 'element', element: { type: 'table', bbox: { topLeftX: 0, topLeftY: 0, bottomRightX: 10, bottomRightY: 10 } } },
      { type: 'text', text: 'Hi' },
    ],
  });
});

test('chat templates render in the chat hosts environment', () => {
  const source = '{% for m in messages %}<{{ m.role }}>{{ m.content }}\n{% endfor %}'
    + '{% if add_generation_prompt %}<assistant>{% endif %}{{ strftime_now("%Y-%m-%d %H:%M") }}';
  const template = new ChatTemplate(source, { now: new Date(2025, 0, 15, 9, 30, 0) });
  const rendered = template.render({ messages: [{ role: 'user', content: 'Hi' }], add_generation_prompt: true });
  assert.equal(rendered, '<user>Hi\n<assistant>2025-01-15 09:30');
  template.free();

  assert.throws(() => new ChatTemplate('line one\n{% for %}'), (error) => {
    assert.ok(error instanceof TemplateError);
    assert.equal(error.type, 'TemplateSyntaxError');
    assert.equal(error.lineno, 2);
    return true;
  });
  const raising = new ChatTemplate('{{ raise_exception("Only user and assistant roles") }}');
  assert.throws(() => raising.render(), { name: 'TemplateError', type: 'TemplateError', message: 'Only user and assistant roles' });
  assert.throws(() => new ChatTemplate('{{ x.y }}').render(), { type: 'UndefinedError', message: "'x' is undefined" });
  assert.throws(() => raising.render({ messages: [() => 1] }), { name: 'TypeError', message: "messages[0]: cannot convert a value of type 'function' to JSON" });
});

test('generation spans count UTF-16 code units', () => {
  const template = new ChatTemplate('{% for m in messages %}{% if m.role == "assistant" %}{% generation %}{{ m.content }}'
    + '{% endgeneration %}{% else %}[{{ m.content }}]{% endif %}{% endfor %}');
  const messages = [{ role: 'user', content: '😀 hi' }, { role: 'assistant', content: 'héllo 🐈' }, { role: 'user', content: '?' },
    { role: 'assistant', content: '' }];
  const { text, spans } = template.renderWithGenerationSpans({ messages });
  assert.equal(text, template.render({ messages }));
  assert.deepEqual(spans.map(({ start, end }) => text.slice(start, end)), ['héllo 🐈', '']);
  assert.deepEqual(spans[0], { start: 7, end: 15 });
});
