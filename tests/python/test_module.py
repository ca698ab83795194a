"""What the module shows Python: its names, docstrings, signatures, logging."""
import inspect
import logging
import re
import subprocess
import sys

import pytest

import zelvan_orvale
from zelvan_orvale import PyFilter, PyFilterOptions


def test_public_names_in_order():
    names = [name for name in vars(zelvan_orvale) if not name.startswith("__")]
    assert names == [
        "PyFilterOptions",
        "PyFilter",
        "AccumulatedToolCall",
        "FilterAggregatedResult",
        "SearchQueryDelta",
        "render_fmt3",
        "render_fmt4",
        "render_fmt5",
        "parse_vision_generation",
        "ChatTemplate",
        "TemplateError",
        "TemplateSyntaxError",
        "TemplateAssertionError",
        "TemplateRuntimeError",
        "UndefinedError",
        "SecurityError",
        "ResourceLimitError",
    ]
    assert zelvan_orvale.__doc__ == ""


def test_result_only_classes_are_reachable_through_results():
    result = PyFilter.fmt3().process_full_text("<co>purr</co: 0:[1]>")
    citation = result.citations[0]
    assert type(citation).__name__ == "FilterCitation"
    assert type(citation.sources[0]).__name__ == "Source"
    assert not hasattr(zelvan_orvale, "FilterCitation")


SIGNATURES = [
    (PyFilterOptions, "()", "()"),
    (PyFilterOptions.fmt3, "($self)", "(self, /)"),
    (PyFilterOptions.with_chunk_size, "($self, size)", "(self, /, size)"),
    (PyFilterOptions.with_inclusive_stops, "($self, stops)", "(self, /, stops)"),
    (PyFilterOptions.zorl_nested_xml, "($self, enabled)", "(self, /, enabled)"),
    (PyFilterOptions.remove_token, "($self, token)", "(self, /, token)"),
    (
        PyFilterOptions.with_message_history,
        "($self, messages=None, documents=None)",
        "(self, /, messages=None, documents=None)",
    ),
    (PyFilter, "(options)", "(options)"),
    (PyFilter.fmt3, "(chunk_size=None)", "(chunk_size=None)"),
    (PyFilter.fmt5, "(chunk_size=None)", "(chunk_size=None)"),
    (PyFilter.write_decoded, "($self, decoded_token)", "(self, /, decoded_token)"),
    (PyFilter.flush_partials, "($self)", "(self, /)"),
    (PyFilter.process_full, "($self, token_strings)", "(self, /, token_strings)"),
    (PyFilter.process_full_text, "($self, text)", "(self, /, text)"),
    (PyFilter.classify_content_chunks, "($self, token_strings)", "(self, /, token_strings)"),
    (zelvan_orvale.render_fmt3, "(config)", "(config)"),
    (zelvan_orvale.render_fmt4, "(config)", "(config)"),
    (zelvan_orvale.render_fmt5, "(config)", "(config)"),
    (zelvan_orvale.parse_vision_generation, "(text)", "(text)"),
    (zelvan_orvale.ChatTemplate, "(source, *, now=None)", "(source, *, now=None)"),
    (zelvan_orvale.ChatTemplate.render, "($self, **variables)", "(self, /, **variables)"),
    (zelvan_orvale.ChatTemplate.render_with_generation_spans, "($self, **variables)", "(self, /, **variables)"),
]


@pytest.mark.parametrize("obj, text_signature, shown", SIGNATURES, ids=lambda v: getattr(v, "__qualname__", None))
def test_signatures(obj, text_signature, shown):
    assert obj.__text_signature__ == text_signature
    assert str(inspect.signature(obj)) == shown


def test_bound_methods_drop_self():
    f = PyFilter.fmt4()
    assert str(inspect.signature(f.write_decoded)) == "(decoded_token)"
    assert str(inspect.signature(f.is_reasoning)) == "()"
    assert str(inspect.signature(PyFilterOptions().with_chunk_size)) == "(size)"


DOCSTRINGS = [
    (PyFilterOptions.fmt5, "Configure for Fmt 5 format (zorl-tagged tool calls)."),
    (PyFilterOptions.rag, "Configure for RAG format."),
    (
        PyFilterOptions.no_tools,
        "Reasoning-only filter: tool markup is plain text, and bytes still held\n"
        "back when the reasoning end token arrives are flushed verbatim.",
    ),
    (
        PyFilterOptions.zorl_decode_xml_text,
        "Enable or disable XML entity decoding for zorl parameter bodies.\n\n"
        "Does not change nested vs flat parsing. fmt5 defaults to false; pass\n"
        "`True` with `zorl_nested_xml(False)` for fmt5-strict.",
    ),
    (
        PyFilter.fmt5,
        "Create a filter for Fmt 5 format (zorl-tagged tool calls).\n\n# Arguments\n\n"
        "* `chunk_size` - Characters to buffer before emitting (default: 1)",
    ),
    (PyFilter.write_decoded, "Process a decoded token and return an aggregated result."),
    (PyFilter.is_reasoning, "Whether the filter is currently inside a reasoning block."),
    (
        PyFilter.process_full,
        "Process a complete output token-by-token and return a single result\nwith fully accumulated tool calls.",
    ),
    (
        zelvan_orvale.FilterAggregatedResult,
        "Aggregated result from filter processing, separating content, reasoning,\n"
        "tool calls, citations, and search queries.",
    ),
    (zelvan_orvale.FilterAggregatedResult.tool_calls, "Tool call deltas (streaming) or accumulated tool calls (unary)."),
    (zelvan_orvale.AccumulatedToolCall.processed_params, "Structured parameters (if `stream_processed_params` is enabled)."),
    (zelvan_orvale.SearchQueryDelta, "A search query delta extracted from the stream."),
]


@pytest.mark.parametrize("obj, doc", DOCSTRINGS, ids=lambda v: getattr(v, "__qualname__", None))
def test_docstrings(obj, doc):
    assert obj.__doc__ == doc


def test_docstrings_of_result_only_classes():
    citation = PyFilter.fmt3().process_full_text("Hello <co>world</co: 0:[1]>").citations[0]
    cls = type(citation)
    assert cls.start_index.__doc__ == (
        "Character index where the citation starts in the overall text output.\n"
        'For example, in "Hello world", if "world" is cited, `start_index` would be 6.'
    )
    assert (citation.start_index, citation.end_index) == (6, 11)
    assert cls.__doc__.startswith(
        "A citation parsed from the model output with source attribution.\n\n"
        "Citations indicate which parts of the generated text are grounded in specific\n"
        "source documents or tool results. The citation includes character indices that\n"
        "map to the position in the overall text output.\n\n# Format Support\n\n"
        "- **Legacy format**: `<co: 1,2>text</co: 1,2>` (single tool call, multiple results)\n"
        "- **FMT3+ format**: `<co>text</co: 0:[1,2],1:[0]>` (multiple tool calls with result indices)\n"
    )
    source_cls = type(citation.sources[0])
    assert source_cls.document_ids.__doc__.startswith("Original document identifiers aligned 1-to-1 with")


def documented_objects():
    seen = [zelvan_orvale.parse_vision_generation, PyFilter, PyFilterOptions, PyFilterOptions.with_message_history]
    seen += [zelvan_orvale.render_fmt3, zelvan_orvale.render_fmt4, zelvan_orvale.render_fmt5]
    seen.append(zelvan_orvale.ChatTemplate)
    result = PyFilter.fmt3().process_full_text("<co>a</co: 0:[1]>")
    seen += [type(result.citations[0]), type(result.citations[0].sources[0])]
    options = PyFilterOptions().fmt4().stream_processed_params()
    call = PyFilter(options).process_full_text(
        '<|START_ACTION|>[{"tool_call_id": "0", "tool_name": "f", "parameters": {"a": 1}}]'
    ).tool_calls[0]
    seen.append(type(call.processed_params[0]))
    return seen


@pytest.mark.parametrize("obj", documented_objects(), ids=lambda v: v.__name__)
def test_docstring_examples_run(obj):
    examples = re.findall(r"```python\n(.*?)```", obj.__doc__, re.S)
    assert examples
    for example in examples:
        exec(example, dict(vars(zelvan_orvale)))


@pytest.fixture
def citation_warnings():
    records = []

    class Collect(logging.Handler):
        def emit(self, record):
            records.append(record)

    logger = logging.getLogger("zelvan_orvale.parsing.citations_filter")
    handler = Collect()
    logger.addHandler(handler)
    yield records
    logger.removeHandler(handler)


def test_warnings_reach_python_logging(citation_warnings):
    PyFilter.fmt3().write_decoded("<co>a</co: 0:[x]>")
    assert [(r.name, r.levelno, r.getMessage()) for r in citation_warnings] == [
        ("zelvan_orvale.parsing.citations_filter", logging.WARNING, "Invalid citation result index")
    ]


def test_nothing_is_printed_unless_logging_is_configured():
    script = "import zelvan_orvale; zelvan_orvale.PyFilter.fmt3().write_decoded('<co>a</co: 0:[x]>')"
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    assert run.stderr == ""


def test_a_filter_is_not_reentered():
    f = PyFilter.fmt3()
    errors = []

    class Reenter(logging.Handler):
        def emit(self, record):
            try:
                f.write_decoded("more")
            except RuntimeError as error:
                errors.append(str(error))

    logger = logging.getLogger("zelvan_orvale")
    handler = Reenter()
    logger.addHandler(handler)
    try:
        result = f.write_decoded("Hi <co>a</co: 0:[x]>")
    finally:
        logger.removeHandler(handler)
    assert errors == ["PyFilter is already in use by another call"]
    assert result.content == "Hi a"
    assert f.write_decoded(" ok").content == " ok"
