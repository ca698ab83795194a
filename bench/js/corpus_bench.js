// The JavaScript package against @huggingface/jinja and minijinja-js, in Node,
// on the chat-template corpus of the shared conformance material (each engine
// in the corpus's environment: raise_exception, strftime_now at the fixed
// instant, json.dumps-style tojson where the engine lets a host replace it):
// conformance, hot render and parse + render; then the filter's cost per
// 4-byte write and the size of the module. A benchmark, not a test.
//
//   cd bench/js && npm ci && node corpus_bench.js [--budget-ms 5] [--repeat 3]
//
// Times are CPU time of the process (user + system), the best of the
// repeats, per call; ratios are geometric means over the pairs every engine
// renders to the golden text.
import { readFileSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { parseArgs } from 'node:util';

import { Environment as HfEnvironment, Interpreter, Template } from '@huggingface/jinja';
import { Environment } from 'minijinja-js';

import { ChatTemplate, Filter, FilterOptions } from '../../js/index.js';
import { corpusNow, corpusPairs } from '../../js/test/support/corpus.js';

const { values: flags } = parseArgs({
  options: { 'budget-ms': { type: 'string', default: '5' }, repeat: { type: 'string', default: '3' } },
});
const budgetMicros = Number(flags['budget-ms']) * 1000;
const repeats = Number(flags.repeat);

// --- the corpus's environment for the other engines ---------------------------

const DAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];
const MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'];
const two = (n) => String(n).padStart(2, '0');

/** Python's strftime of the fixed instant, for the directives chat templates use. */
function strftimeNow(format) {
  const t = corpusNow;
  const fields = {
    Y: t.getFullYear(), y: two(t.getFullYear() % 100), m: two(t.getMonth() + 1), d: two(t.getDate()), e: String(t.getDate()).padStart(2, ' '),
    H: two(t.getHours()), I: two(((t.getHours() + 11) % 12) + 1), M: two(t.getMinutes()), S: two(t.getSeconds()),
    p: t.getHours() < 12 ? 'AM' : 'PM', b: MONTHS[t.getMonth()].slice(0, 3), B: MONTHS[t.getMonth()], a: DAYS[t.getDay()].slice(0, 3),
    A: DAYS[t.getDay()], j: String(Math.floor((t - new Date(t.getFullYear(), 0, 1)) / 86400000) + 1).padStart(3, '0'), '%': '%',
  };
  return format.replace(/%(.)/g, (whole, directive) => (directive in fields ? String(fields[directive]) : whole));
}

function raiseException(message) {
  throw new Error(message);
}

/** json.dumps(value, ensure_ascii=False, indent=..., separators=..., sort_keys=...). */
function pythonDumps(value, { indent = null, separators = null, sort_keys: sortKeys = false, ensure_ascii: ascii = false } = {}) {
  const [item, key] = separators ?? (indent === null ? [', ', ': '] : [',', ': ']);
  const pad = typeof indent === 'number' ? ' '.repeat(indent) : indent;
  const quote = (s) => (ascii ? JSON.stringify(s).replace(/[\u007f-\uffff]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`) : JSON.stringify(s));
  const write = (v, depth) => {
    if (v === null || v === undefined) return 'null';
    if (typeof v === 'string') return quote(v);
    if (typeof v === 'number') return Number.isInteger(v) ? String(v) : JSON.stringify(v);
    if (typeof v === 'boolean') return v ? 'true' : 'false';
    const inner = pad === null ? '' : `\n${pad.repeat(depth + 1)}`;
    const outer = pad === null ? '' : `\n${pad.repeat(depth)}`;
    if (Array.isArray(v)) return v.length === 0 ? '[]' : `[${inner}${v.map((x) => write(x, depth + 1)).join(item + inner)}${outer}]`;
    let keys = Object.keys(v);
    if (sortKeys) keys = keys.sort();
    if (keys.length === 0) return '{}';
    return `{${inner}${keys.map((k) => quote(k) + key + write(v[k], depth + 1)).join(item + inner)}${outer}}`;
  };
  return write(value, 0);
}

function pythonRange(start, stop, step = 1) {
  if (stop === undefined) [start, stop] = [0, start];
  const items = [];
  for (let i = start; step > 0 ? i < stop : i > stop; i += step) items.push(i);
  return items;
}

// What Template.render does, with strftime_now at the fixed instant (its own
// reads the clock, and a variable may not replace a global).
function hfRender(template, variables) {
  const env = new HfEnvironment();
  const globals = { false: false, true: true, none: null, raise_exception: raiseException, range: pythonRange, strftime_now: strftimeNow };
  for (const [name, value] of Object.entries({ ...globals, ...variables })) env.set(name, value);
  return new Interpreter(env).run(template.parsed).value;
}

function minijinjaEnvironment() {
  const env = new Environment();
  env.trimBlocks = true;
  env.lstripBlocks = true;
  env.keepTrailingNewline = false;
  env.enablePyCompat();
  env.addGlobal('raise_exception', raiseException);
  env.addGlobal('strftime_now', strftimeNow);
  env.addFilter('tojson', (value, options) => pythonDumps(value, options ?? {}));
  return env;
}

// --- the engines: parse once, render; and parse + render ------------------------

const engines = {
  ours: {
    parse: (source) => new ChatTemplate(source, { now: corpusNow }),
    render: (template, variables) => template.render(variables),
    release: (template) => template.free(),
  },
  '@huggingface/jinja': {
    parse: (source) => new Template(source),
    render: hfRender,
    release: () => {},
  },
  'minijinja-js': {
    parse: (source) => {
      const env = minijinjaEnvironment();
      env.addTemplate('t', source);
      return env;
    },
    render: (env, variables) => env.renderTemplate('t', variables),
    release: (env) => env.free(),
  },
};

function cpuMicros() {
  const usage = process.cpuUsage();
  return usage.user + usage.system;
}

/** Mean CPU µs per call of `fn`, best of the repeats, each running for the budget. */
function timed(fn) {
  let best = Infinity;
  for (let r = 0; r < repeats; r++) {
    let calls = 0;
    const start = cpuMicros();
    let elapsed = 0;
    do {
      for (let i = 0; i < 10; i++) fn();
      calls += 10;
      elapsed = cpuMicros() - start;
    } while (elapsed < budgetMicros);
    best = Math.min(best, elapsed / calls);
  }
  return best;
}

const geomean = (xs) => Math.exp(xs.reduce((sum, x) => sum + Math.log(x), 0) / xs.length);

function renderOutcome(engine, pair) {
  try {
    const template = engine.parse(pair.source);
    try {
      return { status: 'ok', text: engine.render(template, pair.variables) };
    } finally {
      engine.release(template);
    }
  } catch {
    return { status: 'error' };
  }
}

function conforms(outcome, expected) {
  return expected.status === 'ok' ? outcome.status === 'ok' && outcome.text === expected.text : outcome.status === 'error';
}

const pairs = corpusPairs();
const names = Object.keys(engines);
const identical = Object.fromEntries(names.map((n) => [n, 0]));
const rendering = [];
for (const pair of pairs) {
  let all = pair.expected.status === 'ok';
  for (const name of names) {
    const ok = conforms(renderOutcome(engines[name], pair), pair.expected);
    identical[name] += ok;
    all &&= ok;
  }
  if (all) rendering.push(pair);
}

const hot = Object.fromEntries(names.map((n) => [n, []]));
const cold = Object.fromEntries(names.map((n) => [n, []]));
for (const pair of rendering) {
  for (const name of names) {
    const engine = engines[name];
    const template = engine.parse(pair.source);
    hot[name].push(timed(() => engine.render(template, pair.variables)));
    engine.release(template);
    cold[name].push(timed(() => {
      const parsed = engine.parse(pair.source);
      engine.render(parsed, pair.variables);
      engine.release(parsed);
    }));
  }
}

const ratio = (times, name) => geomean(times[name].map((t, i) => t / times.ours[i]));
console.log(`Corpus: ${pairs.length} pairs; timed: the ${rendering.length} pairs every engine renders to the golden text.\n`);
console.log('| Engine | identical to Jinja2 | hot render µs (geomean) | hot render, x ours | parse + render µs (geomean) | parse + render, x ours |');
console.log('|---|---|---|---|---|---|');
for (const name of names) {
  console.log(`| ${name} | ${identical[name]}/${pairs.length} | ${geomean(hot[name]).toFixed(1)} | ${ratio(hot, name).toFixed(1)} | ${geomean(cold[name]).toFixed(1)} | ${ratio(cold, name).toFixed(1)} |`);
}

// --- the filter, per 4-byte write -----------------------------------------------

function writeCost(options, prefix, text) {
  const pieces = [];
  for (let i = 0; i < text.length; i += 4) pieces.push(text.slice(i, i + 4));
  return timed(() => {
    const filter = new Filter(options);
    filter.writeDecoded(prefix);
    for (const piece of pieces) filter.writeDecoded(piece);
    filter.free();
  }) / pieces.length;
}

const answer = readFileSync(new URL('../../examples/fmt4_answer.txt', import.meta.url), 'utf8');
const body = answer.slice(answer.indexOf('<|START_TEXT|>') + '<|START_TEXT|>'.length, answer.indexOf('<|END_TEXT|>'));
console.log('\n| Filter.writeDecoded, 4-byte writes | ns per write |');
console.log('|---|---|');
console.log(`| plain answer text (fmt4, 64 KiB) | ${(writeCost(new FilterOptions().fmt4(), '<|START_TEXT|>', 'Cats sleep a lot. '.repeat(3641)) * 1000).toFixed(0)} |`);
console.log(`| answer text with citations (fmt4, 64 KiB) | ${(writeCost(new FilterOptions().fmt4(), '<|START_TEXT|>', body.repeat(Math.ceil(65536 / body.length))) * 1000).toFixed(0)} |`);

const wasm = readFileSync(new URL('../../js/wasm/zelvan_orvale.wasm', import.meta.url));
console.log(`\nzelvan_orvale.wasm: ${(wasm.length / 1048576).toFixed(2)} MiB, ${(gzipSync(wasm, { level: 9 }).length / 1048576).toFixed(2)} MiB gzipped`);
