// Callers' values as JSON text, for the library to read. Only what JSON can
// say is accepted, as the Python module accepts only what JSON can say:
// null, booleans, finite numbers, BigInts of 64 bits, strings, arrays and
// plain objects (members set to undefined are left out). Anything else, and
// nesting deeper than the library reads, is refused with the path of the
// value. Lone surrogates become U+FFFD.
import { readReply, wasm, writeInput } from './module.js';
import { checked } from './errors.js';

const MAX_NESTING = wasm._orvale_js_max_nesting();
const INT64_MIN = -(2n ** 63n);
const UINT64_END = 2n ** 64n;

/** A value that cannot be written as JSON: where it is and why. */
export class ConversionFailure {
  constructor(steps, reason) {
    this.steps = steps;
    this.reason = reason;
  }

  /** "documents[0].when: reason", the path written as the library writes paths. */
  describe() {
    if (this.steps.length === 0) return this.reason;
    const [size] = writeInput(JSON.stringify(this.steps));
    const path = checked(readReply(wasm._orvale_js_value_path(size))).slot(0);
    return `${path}: ${this.reason}`;
  }
}

const wellFormed =
  typeof String.prototype.toWellFormed === 'function'
    ? (text) => (text.isWellFormed() ? text : text.toWellFormed())
    : (text) => text.replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, '\ufffd');

function typeName(value) {
  if (typeof value !== 'object') return typeof value;
  return value.constructor?.name ?? 'object';
}

function isPlainObject(value) {
  const prototype = Object.getPrototypeOf(value);
  return prototype === Object.prototype || prototype === null;
}

/** `value` as JSON text; throws a ConversionFailure for what JSON cannot hold. */
export function jsonText(value) {
  const steps = [];
  const fail = (reason) => {
    throw new ConversionFailure([...steps], reason);
  };

  function write(item, depth) {
    switch (typeof item) {
      case 'string':
        return JSON.stringify(wellFormed(item));
      case 'number':
        if (!Number.isFinite(item)) fail(`number ${item} is not a JSON number`);
        return JSON.stringify(item);
      case 'boolean':
        return item ? 'true' : 'false';
      case 'bigint':
        if (item < INT64_MIN || item >= UINT64_END) fail(`integer ${item} does not fit in 64 bits`);
        return item.toString();
      case 'object':
        if (item === null) return 'null';
        if (depth >= MAX_NESTING) fail(`nested deeper than ${MAX_NESTING} levels`);
        if (Array.isArray(item)) return array(item, depth + 1);
        if (isPlainObject(item)) return object(item, depth + 1);
        break;
    }
    return fail(`cannot convert a value of type '${typeName(item)}' to JSON`);
  }

  function array(items, depth) {
    let text = '[';
    for (let i = 0; i < items.length; i++) {
      steps.push(i);
      text += (i === 0 ? '' : ',') + write(items[i], depth);
      steps.pop();
    }
    return text + ']';
  }

  function object(members, depth) {
    let text = '{';
    let first = true;
    for (const key of Object.keys(members)) {
      const member = members[key];
      if (member === undefined) continue;
      steps.push(key);
      text += (first ? '' : ',') + JSON.stringify(wellFormed(key)) + ':' + write(member, depth);
      steps.pop();
      first = false;
    }
    return text + '}';
  }

  return write(value, 0);
}
