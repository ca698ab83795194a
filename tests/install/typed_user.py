"""A program on zelvan_orvale for mypy --strict: it uses the whole interface
as documented, and marks each line that misuses it with the error code mypy
must report there ("# E: code")."""
import datetime

import zelvan_orvale
from zelvan_orvale import ChatTemplate, PyFilter, PyFilterOptions, parse_vision_generation, render_fmt3, render_fmt4, render_fmt5

messages = [{"role": "user", "content": [{"type": "text", "text": "How long do cats sleep?"}]}]
documents = [{"id": "doc-a", "text": "Cats sleep 12 to 16 hours."}]
prompts: list[str] = [render(dict(messages=messages)) for render in (render_fmt3, render_fmt4, render_fmt5)]

options = PyFilterOptions().fmt4().with_chunk_size(4).with_inclusive_stops(["<stop>"]).with_message_history(messages, documents)
options = options.zorl_nested_xml(False).zorl_decode_xml_text(True).remove_token("<|END_RESPONSE|>")
stream = PyFilter(options)
result: zelvan_orvale.FilterAggregatedResult = stream.write_decoded("<|START_RESPONSE|>Cats")
content: str | None = result.content
final = stream.flush_partials()
reasoning: bool = stream.is_reasoning()
for citation in final.citations:
    span: tuple[int, int, str, bool] = (citation.start_index, citation.end_index, citation.text, citation.is_thinking)
    ids: list[list[str]] = [source.document_ids for source in citation.sources]
    indices: list[int] = [index for source in citation.sources for index in source.tool_result_indices]
for call in PyFilter.fmt5(chunk_size=None).process_full(["<zorl:tool_call>"]).tool_calls:
    arguments: str = call.arguments
    values: list[str] = [param.value_delta for param in call.processed_params]
queries: list[tuple[int, str]] = [(query.index, query.text) for query in PyFilter.fmt3().process_full_text("").search_queries]
emitted: list[bool] = PyFilter.fmt4().classify_content_chunks(["a", "b"])

chat = ChatTemplate("{% for m in messages %}{{ m.role }}{% endfor %}", now=datetime.datetime(2025, 1, 15))
chat_prompt: str = chat.render(messages=messages, add_generation_prompt=True, bos_token="<s>")
chat_text, generation_spans = chat.render_with_generation_spans(messages=messages)
masked: list[str] = [chat_text[start:end] for start, end in generation_spans]
try:
    ChatTemplate("{% if %}")
except zelvan_orvale.TemplateSyntaxError as syntax_error:
    error_line: int = syntax_error.lineno
except zelvan_orvale.TemplateError as template_error:
    error_message: str | None = template_error.message

for segment in parse_vision_generation("[visual_element]\ntype: table\n[/visual_element]")["segments"]:
    if segment["type"] == "element":
        kind: str = segment["element"]["type"]
        corner: int | None = segment["element"].get("bbox", {}).get("top_left_x")
    else:
        text: str = segment["text"]

stream.write_decoded(b"bytes")  # E: arg-type
PyFilter.fmt4(chunk_size="4")  # E: arg-type
PyFilterOptions().with_inclusive_stops("<stop>")  # E: arg-type
render_fmt4([])  # E: arg-type
answer: str = result.content  # E: assignment
result.content = "changed"  # E: misc
zelvan_orvale.FilterAggregatedResult(content="made")  # E: arg-type
PyFilterOptions().with_message_history(message=messages)  # E: call-arg
ChatTemplate("{{ x }}", datetime.datetime(2025, 1, 15))  # E: misc
generation_spans.append((1, "2"))  # E: arg-type
