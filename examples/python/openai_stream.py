#!/usr/bin/env python3
"""A model's fmt4 output, streamed through the filter, as chat-completion chunks.

    PYTHONPATH=build/src/python_module /usr/bin/python3 examples/python/openai_stream.py \\
        examples/python/cited_answer.txt [--piece-size N] [--sse] [--model NAME]

The output file stands in for the model: it is cut into pieces as a tokenizer
would cut it (or into --piece-size characters each), and every piece is
written to the filter as a decoded token. Each result that carries anything
becomes one chunk in the OpenAI streaming shape, printed as one line of JSON
(with --sse as server-sent events: "data: {...}" and a blank line, ending
with "data: [DONE]"):

    {"id": "chatcmpl-...", "object": "chat.completion.chunk", "created": 1736935800,
     "model": "...", "choices": [{"index": 0, "delta": {...}, "finish_reason": null}]}

The first delta is {"role": "assistant"}. Then a delta has "content" (answer
text), "reasoning_content" (reasoning text) and "tool_calls": a call's first
delta carries its index, id, type and function name, its later ones pieces of
its JSON arguments. Citations ride on the chunk that completes them, as
"citations": start_index and end_index count code points in the text of the
block (reasoning or answer) they were found in, as the filter reports them.
The last chunk has an empty delta and finish_reason "tool_calls" when the
model called a tool, "stop" otherwise.
"""
import argparse
import json
import re
import time
import uuid
from dataclasses import dataclass
from pathlib import Path

from zelvan_orvale import PyFilter

# Special tokens whole, then words with their leading space, runs of
# punctuation, runs of whitespace: close enough to what a tokenizer yields.
TOKEN_PATTERN = re.compile(r"<\|[A-Z_]+\|>| ?\w+| ?[^\w\s]+|\s+")


def tokenizer_pieces(text):
    return TOKEN_PATTERN.findall(text)


def fixed_pieces(text, size):
    return [text[i : i + size] for i in range(0, len(text), size)]


@dataclass
class ToolCall:
    id: str = ""
    name: str = ""
    unsent_arguments: str = ""
    announced: bool = False


class ToolCallDeltas:
    """The filter reports a call's id, name and arguments as they complete; a
    call is announced (index, id, type, name) once its name is known, or at
    the end if it never gets one, and argument pieces follow it."""

    def __init__(self):
        self.calls = {}

    def add(self, pieces, final=False):
        for piece in pieces:
            call = self.calls.setdefault(piece.index, ToolCall())
            call.id = piece.id or call.id
            call.name = piece.name or call.name
            call.unsent_arguments += piece.arguments
        deltas = []
        for index, call in self.calls.items():
            if not call.announced and (call.name or final):
                function = {"name": call.name, "arguments": call.unsent_arguments}
                deltas.append({"index": index, "id": call.id, "type": "function", "function": function})
                call.announced = True
            elif call.announced and call.unsent_arguments:
                deltas.append({"index": index, "function": {"arguments": call.unsent_arguments}})
            else:
                continue
            call.unsent_arguments = ""
        return deltas


def citation_json(citation):
    sources = [
        {"tool_call_index": s.tool_call_index, "tool_result_indices": s.tool_result_indices, "document_ids": s.document_ids}
        for s in citation.sources
    ]
    return {
        "start_index": citation.start_index,
        "end_index": citation.end_index,
        "text": citation.text,
        "is_thinking": citation.is_thinking,
        "sources": sources,
    }


def completion_chunks(pieces, model, stream_filter=None):
    """Yields the chunks of one completion as the decoded tokens (pieces) come.
    stream_filter defaults to PyFilter.fmt4(); one built from
    PyFilterOptions().fmt4().with_message_history(messages, documents) gives
    the citations' sources the caller's document ids."""
    if stream_filter is None:
        stream_filter = PyFilter.fmt4()
    head = {"id": f"chatcmpl-{uuid.uuid4().hex}", "object": "chat.completion.chunk", "created": int(time.time()), "model": model}
    tool_calls = ToolCallDeltas()

    def chunk(delta, finish_reason=None, citations=()):
        body = {**head, "choices": [{"index": 0, "delta": delta, "finish_reason": finish_reason}]}
        if citations:
            body["citations"] = [citation_json(c) for c in citations]
        return body

    def result_chunk(result, final=False):
        delta = {}
        if result.reasoning:
            delta["reasoning_content"] = result.reasoning
        if result.content:
            delta["content"] = result.content
        calls = tool_calls.add(result.tool_calls, final)
        if calls:
            delta["tool_calls"] = calls
        return chunk(delta, citations=result.citations) if delta or result.citations else None

    yield chunk({"role": "assistant"})
    for piece in pieces:
        if body := result_chunk(stream_filter.write_decoded(piece)):
            yield body
    if body := result_chunk(stream_filter.flush_partials(), final=True):
        yield body
    yield chunk({}, "tool_calls" if tool_calls.calls else "stop")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", type=Path, help="a model's output in the fmt4 format")
    parser.add_argument("--piece-size", type=int, help="cut into pieces of this many characters")
    parser.add_argument("--sse", action="store_true", help="print server-sent events")
    parser.add_argument("--model", default="fmt4-model")
    args = parser.parse_args()
    text = args.output.read_text(encoding="utf-8")
    pieces = fixed_pieces(text, args.piece_size) if args.piece_size else tokenizer_pieces(text)
    for body in completion_chunks(pieces, args.model):
        line = json.dumps(body, ensure_ascii=False)
        print(f"data: {line}\n" if args.sse else line, flush=True)
    if args.sse:
        print("data: [DONE]\n", flush=True)


if __name__ == "__main__":
    main()
