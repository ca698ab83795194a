// FilterOptions and Filter: the stream filter of model output.
//
// FilterOptions holds no WebAssembly memory: it is an immutable list of the
// presets and setters called on it (each call returns new options), from
// which a Filter builds the library's options in one call.
import { checked, OrvaleError } from './errors.js';
import { readReply, wasm, writeInput } from './module.js';
import { Owned } from './owned.js';
import { ConversionFailure, jsonText } from './values.js';

function requireBoolean(value, name) {
  if (typeof value !== 'boolean') throw new TypeError(`${name} must be a boolean, not ${typeof value}`);
  return value;
}

function requireString(value, name) {
  if (typeof value !== 'string') throw new TypeError(`${name} must be a string, not ${typeof value}`);
  return value;
}

function requireStrings(value, name) {
  if (!Array.isArray(value) || !value.every((item) => typeof item === 'string')) {
    throw new TypeError(`${name} must be an array of strings`);
  }
  return [...value];
}

function requireSize(value, name) {
  if (!Number.isSafeInteger(value) || value < 0) throw new RangeError(`${name} must be a non-negative integer, not ${value}`);
  return value;
}

/** The JSON text of one withMessageHistory argument ('' when absent). */
function historyText(value, name) {
  if (value === undefined || value === null) return '';
  try {
    return jsonText(value);
  } catch (error) {
    if (error instanceof ConversionFailure) throw new OrvaleError('json', `Invalid ${name}: ${error.describe()}`);
    throw error;
  }
}

export class FilterOptions {
  #steps;

  constructor(steps = []) {
    this.#steps = steps;
  }

  #with(...step) {
    return new FilterOptions([...this.#steps, step]);
  }

  /** The steps as the module reads them. */
  toJSON() {
    return this.#steps;
  }

  fmt3() { return this.#with('fmt3'); }
  fmt4() { return this.#with('fmt4'); }
  fmt5() { return this.#with('fmt5'); }
  rag() { return this.#with('rag'); }
  multiHop() { return this.#with('multi_hop'); }
  searchQuery() { return this.#with('search_query'); }
  noTools() { return this.#with('no_tools'); }
  startInAnswer() { return this.#with('start_in_answer'); }
  withLeftTrimmed() { return this.#with('with_left_trimmed'); }
  withRightTrimmed() { return this.#with('with_right_trimmed'); }
  streamToolActions() { return this.#with('stream_tool_actions'); }
  streamProcessedParams() { return this.#with('stream_processed_params'); }
  streamNonGroundedAnswer() { return this.#with('stream_non_grounded_answer'); }
  withChunkSize(size) { return this.#with('with_chunk_size', requireSize(size, 'size')); }
  withInclusiveStops(stops) { return this.#with('with_inclusive_stops', requireStrings(stops, 'stops')); }
  withExclusiveStops(stops) { return this.#with('with_exclusive_stops', requireStrings(stops, 'stops')); }
  zorlDecodeXmlText(enabled) { return this.#with('zorl_decode_xml_text', requireBoolean(enabled, 'enabled')); }
  zorlNestedXml(enabled) { return this.#with('zorl_nested_xml', requireBoolean(enabled, 'enabled')); }
  removeToken(token) { return this.#with('remove_token', requireString(token, 'token')); }

  /**
   * Gives the filter the renderer's numbering of `messages` and `documents`,
   * so that its citations' sources carry the documents' ids.
   */
  withMessageHistory(messages = null, documents = null) {
    const texts = [historyText(messages, 'messages'), historyText(documents, 'documents')];
    const reply = checked(readReply(wasm._orvale_js_document_id_table(...writeInput(...texts))));
    return this.#with('with_document_id_table', JSON.parse(reply.slot(0)));
  }
}

/** A filter result as the package returns it (src/wasm/results.hpp). */
function filterResult(pointer) {
  const reply = checked(readReply(pointer));
  const lists = reply.slot(2);
  const content = reply.slot(0);
  const reasoning = reply.slot(1);
  if (lists === null) return { content, reasoning, toolCalls: [], citations: [], searchQueries: [] };
  return { content, reasoning, ...JSON.parse(lists) };
}

const freeFilter = (handle) => wasm._orvale_js_filter_free(handle);

export class Filter extends Owned {
  constructor(options = new FilterOptions()) {
    if (!(options instanceof FilterOptions)) throw new TypeError('options must be a FilterOptions');
    const [size] = writeInput(JSON.stringify(options));
    super(checked(readReply(wasm._orvale_js_filter_new(size))).number, freeFilter);
  }

  static fmt3(chunkSize) { return Filter.#preset(new FilterOptions().fmt3(), chunkSize); }
  static fmt4(chunkSize) { return Filter.#preset(new FilterOptions().fmt4(), chunkSize); }
  static fmt5(chunkSize) { return Filter.#preset(new FilterOptions().fmt5(), chunkSize); }

  static #preset(options, chunkSize) {
    return new Filter(chunkSize === undefined ? options : options.withChunkSize(chunkSize));
  }

  /** Writes a piece of the model's output; returns what it completed. */
  writeDecoded(text) {
    const [size] = writeInput(requireString(text, 'text'));
    return filterResult(wasm._orvale_js_filter_write(this.handle, size));
  }

  /** Ends the output: returns what was held back. */
  flushPartials() {
    return filterResult(wasm._orvale_js_filter_flush(this.handle));
  }

  /** A whole output in one call, its tool calls fully accumulated. */
  processFullText(text) {
    const [size] = writeInput(requireString(text, 'text'));
    return filterResult(wasm._orvale_js_filter_process_full_text(this.handle, size));
  }

  isReasoning() {
    return wasm._orvale_js_filter_is_reasoning(this.handle) !== 0;
  }
}
