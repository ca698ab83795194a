"""examples/python/openai_stream.py: the chat-completion chunks it prints for a
bundled output, however the output is cut, rebuild what process_full_text finds
in it, in the streaming shape clients expect."""
import json
import subprocess
import sys
from pathlib import Path

import pytest

from zelvan_orvale import PyFilter

EXAMPLES = Path(__file__).resolve().parents[2] / "examples" / "python"
SCRIPT = EXAMPLES / "openai_stream.py"

# Output, finish reason, the names of its tool calls, how many citations.
OUTPUTS = [
    ("cited_answer.txt", "stop", [], 3),
    ("two_tool_calls.txt", "tool_calls", ["get_weather", "convert_currency"], 0),
    ("direct_answer.txt", "stop", [], 0),
]
CUTS = [[], ["--piece-size", "1"], ["--piece-size", "6"]]


def run_script(output, *options):
    done = subprocess.run(
        [sys.executable, str(SCRIPT), str(EXAMPLES / output), *options], capture_output=True, text=True, check=True
    )
    return done.stdout


def chunks_of(output, *options):
    return [json.loads(line) for line in run_script(output, *options).splitlines()]


def citation_fields(citation):
    """A citation of a chunk, or of the filter's result, as plain values."""
    if isinstance(citation, dict):
        sources = [(s["tool_call_index"], s["tool_result_indices"], s["document_ids"]) for s in citation["sources"]]
        return (citation["start_index"], citation["end_index"], citation["text"], citation["is_thinking"], sources)
    sources = [(s.tool_call_index, s.tool_result_indices, s.document_ids) for s in citation.sources]
    return (citation.start_index, citation.end_index, citation.text, citation.is_thinking, sources)


def rebuild(chunks):
    """Content, reasoning, tool calls (id, name, arguments) and citations as a client
    assembles them, checking each call's delta shape on the way."""
    texts = {"content": None, "reasoning_content": None}
    calls = {}
    citations = []
    for chunk in chunks:
        for key in texts:
            if key in chunk["choices"][0]["delta"]:
                texts[key] = (texts[key] or "") + chunk["choices"][0]["delta"][key]
        for call in chunk["choices"][0]["delta"].get("tool_calls", []):
            if call["index"] not in calls:
                assert set(call) == {"index", "id", "type", "function"} and call["type"] == "function", call
                calls[call["index"]] = {"id": call["id"], "name": call["function"]["name"], "arguments": ""}
            else:
                assert set(call) == {"index", "function"} and set(call["function"]) == {"arguments"}, call
            calls[call["index"]]["arguments"] += call["function"]["arguments"]
        citations += chunk.get("citations", [])
    assert list(calls) == list(range(len(calls)))
    return texts["content"], texts["reasoning_content"], list(calls.values()), citations


@pytest.mark.parametrize("output, finish_reason, tool_names, citation_count", OUTPUTS)
@pytest.mark.parametrize("cut", CUTS, ids=["tokens", "characters", "six characters"])
def test_chunks_rebuild_the_whole_output(output, finish_reason, tool_names, citation_count, cut):
    chunks = chunks_of(output, *cut)
    whole = PyFilter.fmt4().process_full_text((EXAMPLES / output).read_text(encoding="utf-8"))

    for chunk in chunks:
        assert {k: chunk[k] for k in ("id", "object", "created", "model")} == {
            k: chunks[0][k] for k in ("id", "object", "created", "model")
        }
        assert chunk["object"] == "chat.completion.chunk"
        assert [(c["index"], set(c)) for c in chunk["choices"]] == [(0, {"index", "delta", "finish_reason"})]
    assert chunks[0]["choices"][0]["delta"] == {"role": "assistant"}
    assert [c["choices"][0]["finish_reason"] for c in chunks] == [None] * (len(chunks) - 1) + [finish_reason]
    assert chunks[-1]["choices"][0]["delta"] == {}
    assert all(c["choices"][0]["delta"] or "citations" in c for c in chunks[1:-1])

    content, reasoning, calls, citations = rebuild(chunks)
    assert (content, reasoning) == (whole.content, whole.reasoning)
    assert calls == [{"id": c.id, "name": c.name, "arguments": c.arguments} for c in whole.tool_calls]
    assert [c["name"] for c in calls] == tool_names
    for call in calls:
        assert isinstance(json.loads(call["arguments"]), dict)
    assert [citation_fields(c) for c in citations] == [citation_fields(c) for c in whole.citations]
    assert len(citations) == citation_count


def test_server_sent_events():
    events = run_script("two_tool_calls.txt", "--sse").split("\n\n")
    assert events[-2:] == ["data: [DONE]", ""]
    assert all(event.startswith("data: {") for event in events[:-2])
    chunks = [json.loads(event.removeprefix("data: ")) for event in events[:-2]]
    assert chunks[-1]["choices"][0]["finish_reason"] == "tool_calls"
    assert [c["name"] for c in rebuild(chunks)[2]] == ["get_weather", "convert_currency"]
