// A user of the package in TypeScript: compiled with --strict against
// index.d.ts by types.test.js (never run). The lines marked @ts-expect-error
// must fail to compile.
import { ChatTemplate, Filter, FilterOptions, OrvaleError, TemplateError, parseVision, renderFmt4, renderFmt5 } from 'zelvan-orvale';
import type { Citation, FilterResult, OrvaleErrorKind, VisionSegment } from 'zelvan-orvale';

const prompt: string = renderFmt4({
  messages: [{ role: 'user', content: [{ type: 'text', text: 'Hi' }] }],
  documents: [{ id: 'doc-1', text: 'x' }],
  additional_template_fields: { big: 2n ** 63n - 1n, skipped: undefined },
});
renderFmt5({ template_id: 'fmt5-strict' });

const options: FilterOptions = new FilterOptions().fmt4().withChunkSize(4).withMessageHistory([], null);
const filter = new Filter(options);
const result: FilterResult = filter.writeDecoded(prompt);
const content: string | null = result.content;
const first: Citation | undefined = result.citations[0];
const start: number | undefined = first?.startIndex;
const ids: string[] | undefined = first?.sources[0]?.documentIds;
const arguments_: string[] = filter.flushPartials().toolCalls.map((call) => call.arguments);
const reasoning: boolean = Filter.fmt5(2).isReasoning();
filter[Symbol.dispose]();
filter.free();

const segments: VisionSegment[] = parseVision('text').segments;
for (const segment of segments) {
  if (segment.type === 'element') console.log(segment.element.bbox?.topLeftX);
}

const template = new ChatTemplate('{{ x }}', { now: new Date() });
const { text, spans } = template.renderWithGenerationSpans({ x: 1, messages: [{ role: 'user', content: 'Hi' }] });
console.log(text.slice(spans[0]?.start, spans[0]?.end), template.render());

try {
  renderFmt4({});
} catch (error) {
  if (error instanceof OrvaleError) {
    const kind: OrvaleErrorKind = error.kind;
    console.log(kind, error.message);
  } else if (error instanceof TemplateError) {
    console.log(error.type, error.lineno);
  }
}
console.log(content, start, ids, arguments_, reasoning);

// @ts-expect-error a configuration is an object
renderFmt4('config');
// @ts-expect-error chunk sizes are numbers
new FilterOptions().withChunkSize('4');
// @ts-expect-error functions are no JSON
new ChatTemplate('').render({ f: () => 1 });
// @ts-expect-error content is null when a write gives none
filter.writeDecoded('x').content.trim();
