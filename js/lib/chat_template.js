// ChatTemplate: any model's chat template, parsed once, rendered in the
// environment chat hosts build for it.
import { checked } from './errors.js';
import { readReply, wasm, writeInput } from './module.js';
import { Owned } from './owned.js';
import { ConversionFailure, jsonText } from './values.js';

const freeTemplate = (handle) => wasm._orvale_js_chat_template_free(handle);

function clockFields(now) {
  if (now === undefined || now === null) return [0, 0, 0, 0, 0, 0, 0];
  if (!(now instanceof Date) || Number.isNaN(now.getTime())) throw new TypeError('now must be a valid Date');
  return [1, now.getFullYear(), now.getMonth() + 1, now.getDate(), now.getHours(), now.getMinutes(), now.getSeconds()];
}

function variablesText(variables) {
  if (typeof variables !== 'object' || variables === null || Array.isArray(variables)) {
    throw new TypeError('variables must be an object');
  }
  try {
    return jsonText(variables);
  } catch (error) {
    if (error instanceof ConversionFailure) throw new TypeError(error.describe());
    throw error;
  }
}

export class ChatTemplate extends Owned {
  /**
   * Parses `source`; a syntax error throws a TemplateError here. `now` is the
   * local time strftime_now formats (the current time when absent).
   */
  constructor(source, { now } = {}) {
    if (typeof source !== 'string') throw new TypeError(`source must be a string, not ${typeof source}`);
    const clock = clockFields(now);
    const [size] = writeInput(source);
    super(checked(readReply(wasm._orvale_js_chat_template_new(size, ...clock))).number, freeTemplate);
  }

  /** The template rendered with the members of `variables`. */
  render(variables = {}) {
    const [size] = writeInput(variablesText(variables));
    return checked(readReply(wasm._orvale_js_chat_template_render(this.handle, size, 0))).slot(0);
  }

  /**
   * The rendered text and, in output order, where the text of each
   * `{% generation %}` block lands in it: {start, end} in UTF-16 code units,
   * so that `text.slice(start, end)` is the block's text.
   */
  renderWithGenerationSpans(variables = {}) {
    const [size] = writeInput(variablesText(variables));
    const reply = checked(readReply(wasm._orvale_js_chat_template_render(this.handle, size, 1)));
    const text = reply.slot(0);
    const spans = JSON.parse(reply.slot(1)).map(([start, end]) => ({ start, end }));
    return { text, spans };
  }
}
