// Memory stays flat: one filter streaming a million writes, and a hundred
// thousand filters made and dropped, whether freed or left to the garbage
// collector. (WebAssembly memory never shrinks: flat means it stops growing.)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setImmediate as turn } from 'node:timers/promises';

import { Filter, FilterOptions } from '../index.js';
import { memoryBytes } from '../lib/module.js';

test('a million 4-byte writes through one filter', () => {
  const filter = new Filter(new FilterOptions().fmt4().streamNonGroundedAnswer());
  filter.writeDecoded('<|START_RESPONSE|>');
  const pieces = ['Cats', ' nap', ' <co', '>a</', 'co: ', '0:[0', ']> z', 'zz. '];
  for (let i = 0; i < 10000; i++) filter.writeDecoded(pieces[i % pieces.length]);
  const before = memoryBytes();
  let citations = 0;
  for (let i = 0; i < 1000000; i++) citations += filter.writeDecoded(pieces[i % pieces.length]).citations.length;
  assert.equal(citations, 1000000 / pieces.length);
  assert.equal(memoryBytes(), before);
  filter.free();
});

test('a hundred thousand filters, freed', () => {
  const options = new FilterOptions().fmt5().streamProcessedParams();
  const make = () => {
    const filter = new Filter(options);
    filter.writeDecoded('<zorl:tool_calls><zorl:tool_call id="1" name="f"><zorl:value name="q">x');
    filter.free();
  };
  for (let i = 0; i < 1000; i++) make();
  const before = memoryBytes();
  for (let i = 0; i < 100000; i++) make();
  assert.equal(memoryBytes(), before);
});

test('a hundred thousand filters, dropped for the garbage collector', { skip: typeof gc !== 'function' && 'run with --expose-gc' }, async () => {
  const options = new FilterOptions().fmt4();
  const batch = async () => {
    for (let i = 0; i < 1000; i++) new Filter(options).writeDecoded('<|START_RESPONSE|>dropped');
    gc();
    await turn();  // the registry's callbacks run between turns
  };
  for (let i = 0; i < 5; i++) await batch();
  const before = memoryBytes();
  for (let i = 0; i < 100; i++) await batch();
  assert.equal(memoryBytes(), before);
});
