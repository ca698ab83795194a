// parseVision: a whole vision answer in, its text and element segments out.
import { checked } from './errors.js';
import { readReply, wasm, writeInput } from './module.js';

export function parseVision(text) {
  if (typeof text !== 'string') throw new TypeError(`text must be a string, not ${typeof text}`);
  const [size] = writeInput(text);
  return JSON.parse(checked(readReply(wasm._orvale_js_parse_vision(size))).slot(0));
}
