// Type declarations of the zelvan-orvale package.

/** The kinds of the library's errors. */
export type OrvaleErrorKind = 'unknown' | 'json' | 'liquidTemplate' | 'jinjaTemplate' | 'templateValidation' | 'visionParse';

/**
 * What the library refuses: a configuration it cannot read ("Invalid config:
 * ...", kind 'json'), a conversation or template it cannot render ("Render
 * error: ..."), history it cannot read ("Invalid messages: ...", "Invalid
 * documents: ..."), a vision answer it cannot parse. The messages are the
 * Python module's.
 */
export class OrvaleError extends Error {
  readonly name: 'OrvaleError';
  readonly kind: OrvaleErrorKind;
}

/** A chat template's failure, as Python's Jinja2 would raise it. */
export class TemplateError extends Error {
  readonly name: 'TemplateError';
  /** The name of the exception Jinja2 raises: 'TemplateSyntaxError', 'UndefinedError', 'TypeError', 'TemplateError' (raise_exception), ... */
  readonly type: string;
  /** The template line, 0 when unknown. */
  readonly lineno: number;
}

/**
 * A value the library reads as JSON: null, booleans, finite numbers, BigInts
 * that fit in 64 bits, strings, arrays and plain objects (members that are
 * undefined are left out). Anything else throws, naming the path of the value.
 */
export type JsonValue = null | boolean | number | bigint | string | JsonValue[] | { [key: string]: JsonValue | undefined };

/** A message of a conversation (the Python module's dict form). */
export interface Message {
  role: 'system' | 'user' | 'chatbot' | 'tool' | string;
  content?: ContentItem[];
  tool_calls?: { id: string; name: string; parameters: string }[];
  tool_call_id?: string;
  citations?: {
    start_index: number;
    end_index: number;
    text: string;
    sources: { tool_call_index: number; tool_result_indices: number[] }[];
    is_thinking?: boolean;
  }[];
  [key: string]: JsonValue | undefined;
}

export type ContentItem =
  | { type: 'text'; text: string }
  | { type: 'thinking'; thinking: string }
  | { type: 'image'; image: { template_placeholder: string } }
  | { type: 'document'; document: { [key: string]: JsonValue } }
  | { type: string; [key: string]: JsonValue | undefined };

/** The configuration of renderFmt3 (the JSON form of the render options). */
export interface RenderFmt3Config {
  messages?: Message[];
  template?: string;
  template_jinja?: string;
  template_id?: string;
  use_jinja?: boolean;
  dev_instruction?: string | null;
  documents?: { [key: string]: JsonValue }[];
  available_tools?: { name: string; description?: string; parameters?: JsonValue }[];
  safety_mode?: string | null;
  citation_quality?: string | null;
  reasoning_type?: string | null;
  skip_preamble?: boolean;
  response_prefix?: string | null;
  json_schema?: string | null;
  json_mode?: boolean;
  additional_template_fields?: { [key: string]: JsonValue | undefined };
  escaped_special_tokens?: { [token: string]: string };
}

/** The configuration of renderFmt4 and renderFmt5. */
export interface RenderFmt4Config extends Omit<RenderFmt3Config, 'safety_mode' | 'citation_quality' | 'skip_preamble'> {
  platform_instruction?: string | null;
  grounding?: string | null;
}

/** The prompt of a conversation, in the fmt3 format. Throws OrvaleError. */
export function renderFmt3(config: RenderFmt3Config): string;
/** The prompt of a conversation, in the fmt4 format. Throws OrvaleError. */
export function renderFmt4(config: RenderFmt4Config): string;
/** The prompt of a conversation with the fmt5 Jinja templates. Throws OrvaleError. */
export function renderFmt5(config: RenderFmt4Config): string;

/**
 * Options of a stream filter. Immutable: every preset and setter returns new
 * options, so they chain. Holds no WebAssembly memory.
 */
export class FilterOptions {
  constructor();
  fmt3(): FilterOptions;
  fmt4(): FilterOptions;
  fmt5(): FilterOptions;
  rag(): FilterOptions;
  multiHop(): FilterOptions;
  searchQuery(): FilterOptions;
  /** Tool markup is plain text; bytes held back when reasoning ends are flushed verbatim. */
  noTools(): FilterOptions;
  startInAnswer(): FilterOptions;
  withLeftTrimmed(): FilterOptions;
  withRightTrimmed(): FilterOptions;
  streamToolActions(): FilterOptions;
  streamProcessedParams(): FilterOptions;
  streamNonGroundedAnswer(): FilterOptions;
  withChunkSize(size: number): FilterOptions;
  withInclusiveStops(stops: string[]): FilterOptions;
  withExclusiveStops(stops: string[]): FilterOptions;
  zorlDecodeXmlText(enabled: boolean): FilterOptions;
  zorlNestedXml(enabled: boolean): FilterOptions;
  removeToken(token: string): FilterOptions;
  /**
   * Gives the filter the numbering rendering gives `messages` and
   * `documents`, so that the sources of its citations carry the documents'
   * ids. Throws OrvaleError "Invalid messages: ..." or "Invalid documents: ...".
   */
  withMessageHistory(messages?: Message[] | null, documents?: { [key: string]: JsonValue }[] | null): FilterOptions;
}

export interface Source {
  toolCallIndex: number;
  toolResultIndices: number[];
  /** The ids of the cited documents, one per result index (with withMessageHistory; '' when unknown). */
  documentIds: string[];
}

export interface Citation {
  /**
   * Where the cited text starts in the text of its section (the answer, or
   * the reasoning when isThinking), in UTF-16 code units, as JavaScript
   * strings count: `sectionText.slice(startIndex, endIndex) === text`.
   */
  startIndex: number;
  /** Where it ends (exclusive), in UTF-16 code units. */
  endIndex: number;
  text: string;
  sources: Source[];
  isThinking: boolean;
}

export interface ToolParameter {
  name: string;
  /** A piece of the value's JSON text. */
  valueDelta: string;
}

export interface ToolCall {
  index: number;
  id: string;
  name: string;
  /** A piece of the arguments' JSON text (all of it from processFullText). */
  arguments: string;
  processedParams: ToolParameter[];
}

export interface SearchQuery {
  index: number;
  text: string;
}

/** What a write (or a whole output) gave. */
export interface FilterResult {
  content: string | null;
  reasoning: string | null;
  toolCalls: ToolCall[];
  citations: Citation[];
  searchQueries: SearchQuery[];
}

/** A stream filter of one model output; its memory is released by free() (or, later, by the garbage collector). */
export class Filter {
  constructor(options?: FilterOptions);
  static fmt3(chunkSize?: number): Filter;
  static fmt4(chunkSize?: number): Filter;
  static fmt5(chunkSize?: number): Filter;
  /** Writes the next piece of the output; returns what it completed. */
  writeDecoded(text: string): FilterResult;
  /** The end of the output: returns what was held back. */
  flushPartials(): FilterResult;
  /** A whole output at once, tool calls fully accumulated. */
  processFullText(text: string): FilterResult;
  isReasoning(): boolean;
  free(): void;
  [Symbol.dispose](): void;
}

export interface VisionBBox {
  topLeftX: number;
  topLeftY: number;
  bottomRightX: number;
  bottomRightY: number;
}

export interface VisionElement {
  type: string;
  bbox?: VisionBBox;
  description?: string;
  title?: string;
  html?: string;
}

export type VisionSegment = { type: 'text'; text: string } | { type: 'element'; element: VisionElement };

/** The segments of a whole vision answer. Throws OrvaleError of kind 'visionParse'. */
export function parseVision(text: string): { segments: VisionSegment[] };

/**
 * Any model's chat template, in the environment chat hosts build: trim_blocks,
 * lstrip_blocks, no trailing newline, lenient undefined, loop controls, the
 * generation block, raise_exception, strftime_now and json.dumps-style tojson.
 */
export class ChatTemplate {
  /** Parses `source`; a syntax error throws TemplateError. `now`: what strftime_now formats (local time), else the current time. */
  constructor(source: string, options?: { now?: Date });
  /** The template rendered with the members of `variables`. Throws TemplateError, or TypeError for a value JSON cannot hold. */
  render(variables?: { [name: string]: JsonValue | undefined }): string;
  /**
   * The same text, and where the text of each `{% generation %}` block lands
   * in it, in output order: `text.slice(start, end)` in UTF-16 code units. A
   * block's text captured by a macro, a call, set or filter block counts where
   * it is printed unchanged; changed or unprinted captured text gives no span;
   * a block inside another gives none of its own.
   */
  renderWithGenerationSpans(variables?: { [name: string]: JsonValue | undefined }): { text: string; spans: { start: number; end: number }[] };
  free(): void;
  [Symbol.dispose](): void;
}
