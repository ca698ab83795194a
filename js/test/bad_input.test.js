// Bad input: values JSON cannot hold, lone surrogates, huge and deeply nested
// values, runaway templates. Each is a clear error (or, for lone surrogates,
// U+FFFD), and the module goes on working afterwards.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { ChatTemplate, Filter, OrvaleError, TemplateError, parseVision, renderFmt3, renderFmt4 } from '../index.js';

const echo = (variables) => ({ use_jinja: true, template_jinja: '{{ v }}', additional_template_fields: { v: variables } });

function assertStillWorks() {
  assert.equal(renderFmt4({ use_jinja: true, template_jinja: 'ok {{ 1 + 1 }}' }), 'ok 2');
  assert.equal(Filter.fmt4().processFullText('<|START_RESPONSE|>fine<|END_RESPONSE|>').content, 'fine');
}

function nested(depth) {
  let value = [];
  for (let i = 0; i < depth; i++) value = [value];
  return value;
}

class Point {
  constructor() {
    this.x = 1;
  }
}

test('values JSON cannot hold are refused with their path', () => {
  const cycle = { name: 'loop' };
  cycle.self = cycle;
  const cases = [
    [{ documents: [{ when: new Date(0) }] }, "documents[0].when: cannot convert a value of type 'Date' to JSON"],
    [{ documents: [{ f: () => 1 }] }, "documents[0].f: cannot convert a value of type 'function' to JSON"],
    [{ documents: [{ s: Symbol('s') }] }, "documents[0].s: cannot convert a value of type 'symbol' to JSON"],
    [{ documents: [new Map([['a', 1]])] }, "documents[0]: cannot convert a value of type 'Map' to JSON"],
    [{ documents: [new Point()] }, "documents[0]: cannot convert a value of type 'Point' to JSON"],
    [{ documents: [{ 'a.b': { 'c d': [undefined] } }] }, 'documents[0]["a.b"]["c d"][0]: cannot convert a value of type \'undefined\' to JSON'],
    [{ additional_template_fields: { n: NaN } }, 'additional_template_fields.n: number NaN is not a JSON number'],
    [{ additional_template_fields: { n: -Infinity } }, 'additional_template_fields.n: number -Infinity is not a JSON number'],
    [{ additional_template_fields: { n: 2n ** 64n } }, 'additional_template_fields.n: integer 18446744073709551616 does not fit in 64 bits'],
    [{ documents: [{ deep: nested(100000) }] }, 'documents[0].deep[0][0]'],
    [{ documents: [cycle] }, 'nested deeper than'],
  ];
  for (const [config, message] of cases) {
    assert.throws(() => renderFmt3(config), (error) => {
      assert.ok(error instanceof OrvaleError);
      assert.equal(error.kind, 'json');
      assert.ok(error.message.startsWith('Invalid config: '), error.message);
      assert.ok(error.message.includes(message), `${error.message}\nlacks: ${message}`);
      return true;
    });
  }
  // members set to undefined are absent, as in JSON.stringify
  assert.equal(renderFmt4({ ...echo({ a: 1, b: undefined }), json_schema: undefined }), "{'a': 1}");
  assertStillWorks();
});

test('lone surrogates become U+FFFD, one per surrogate', () => {
  const text = 'a\ud800b\udc00\u0000c\u{10ffff}\u2028';
  const config = { use_jinja: true, template_jinja: '{{ messages[0].content[0].text }}', messages: [{ role: 'user', content: [{ type: 'text', text }] }] };
  assert.equal(renderFmt4(config), 'a\ufffdb\ufffd\u0000c\u{10ffff}\u2028');
  assert.equal(renderFmt4(echo({ ['k\udfff']: 1 })), "{'k\ufffd': 1}");
  const filter = Filter.fmt3();
  assert.equal(filter.writeDecoded('x\ud83d').content, 'x\ufffd');
  assert.equal(filter.writeDecoded('\ude00y').content, '\ufffdy');
  assert.deepEqual(parseVision('a\udc80'), { segments: [{ type: 'text', text: 'a\ufffd' }] });
  assert.equal(new ChatTemplate('{{ s }}').render({ s: '\udc80' }), '\ufffd');
});

test('huge values render in full', () => {
  const config = { template: '{{ messages.size }} {{ documents[0].size }}', messages: Array(100000).fill({ role: 'user', content: [] }),
    documents: [{ text: 'x'.repeat(8 << 20) }] };
  assert.equal(renderFmt3(config), `100000 ${'{"text": ""}'.length + (8 << 20)}`);
  const filter = Filter.fmt4();
  const long = filter.processFullText(`<|START_RESPONSE|>${'é'.repeat(4 << 20)}<|END_RESPONSE|>`);
  assert.equal(long.content.length, 4 << 20);
  assertStillWorks();
});

test('deep nesting below the limit is read, and runaway templates end in errors', () => {
  assert.equal(renderFmt4(echo(nested(250))), `${'['.repeat(251)}${']'.repeat(251)}`);
  const runaway = [
    ['{% macro f(n) %}{{ f(n + 1) }}{% endmacro %}{{ f(0) }}', /ResourceLimitError|RecursionError/],
    ['{% for i in range(100000) %}{% for j in range(100000) %}{% endfor %}{% endfor %}', /ResourceLimitError/],
    ['{{ "x" * 100000000 }}', /ResourceLimitError|OverflowError|MemoryError/],
    [`{{ ${'('.repeat(100000)}1${')'.repeat(100000)} }}`, /TemplateSyntaxError/],
  ];
  for (const [source, type] of runaway) {
    assert.throws(() => new ChatTemplate(source).render(), (error) => {
      assert.ok(error instanceof TemplateError, String(error));
      assert.match(error.type, type);
      return true;
    });
  }
  assertStillWorks();
});
