"""PyFilter: factories, the calls that feed it, results, argument checks."""
import pytest

import zelvan_orvale
from zelvan_orvale import PyFilter, PyFilterOptions


def test_factories_and_repr():
    assert [repr(PyFilter.fmt3()), repr(PyFilter.fmt4()), repr(PyFilter.fmt5())] == [
        'PyFilter("fmt3")',
        'PyFilter("fmt4")',
        'PyFilter("fmt5")',
    ]
    assert repr(PyFilter(PyFilterOptions().fmt3())) == 'PyFilter("custom")'
    assert repr(PyFilter(options=PyFilterOptions())) == 'PyFilter("custom")'


@pytest.mark.parametrize("chunk_size, first_write", [(None, "a"), (1, "a"), (0, "a"), (2, None)])
def test_factory_chunk_size(chunk_size, first_write):
    f = PyFilter.fmt3() if chunk_size is None else PyFilter.fmt3(chunk_size=chunk_size)
    assert f.write_decoded("a").content == first_write
    assert PyFilter.fmt3(chunk_size).write_decoded("a").content == first_write


@pytest.mark.parametrize("argument, error", [(-1, OverflowError), (2**64, OverflowError), ("10", TypeError), (1.5, TypeError)])
def test_factory_rejects_bad_chunk_sizes(argument, error):
    with pytest.raises(error):
        PyFilter.fmt4(argument)


def test_streaming_session():
    f = PyFilter.fmt4()
    assert f.is_reasoning()
    steps = [
        ("<|START_THINKING|>", None, None),
        ("I should", None, "I should"),
        (" search.", None, " search."),
        ("<|END_THINKING|>", None, None),
        ("Cats <co>purr</co: 0:[1]>", "Cats purr", None),
        ("<|END_RESPONSE|>", None, None),
    ]
    for piece, content, reasoning in steps:
        result = f.write_decoded(decoded_token=piece)
        assert (result.content, result.reasoning) == (content, reasoning), piece
    assert not f.is_reasoning()
    flushed = f.flush_partials()
    assert (flushed.content, flushed.reasoning, flushed.tool_calls, flushed.citations, flushed.search_queries) == (
        None,
        None,
        [],
        [],
        [],
    )


def test_whole_output_calls():
    assert PyFilter.fmt3().process_full_text(text="<|START_THINKING|>plan<|END_THINKING|>Hello").reasoning == "plan"
    f = PyFilter.fmt4()
    assert f.classify_content_chunks(token_strings=["<|START_THINKING|>", "x", "<|END_THINKING|>", "Hi"]) == [
        False,
        False,
        False,
        True,
    ]
    done = PyFilter.fmt4()
    assert done.process_full(token_strings=["<|START_RESPONSE|>", "Hi"]).content == "Hi"
    assert done.write_decoded("more").content is None


def test_classifying_nothing_leaves_the_filter_as_it_was():
    f = PyFilter.fmt4()
    assert f.classify_content_chunks([]) == []
    assert f.is_reasoning()
    assert f.write_decoded("<|START_RESPONSE|>Hi").content == "Hi"


def tool_call_result():
    options = PyFilterOptions().fmt4().stream_processed_params()
    return PyFilter(options).process_full_text(
        '<|START_ACTION|>[{"tool_call_id": "c1", "tool_name": "search", "parameters": {"q": "cats", "n": 5}}]'
        "<|END_ACTION|>"
    )


def test_tool_calls_and_parameters():
    (call,) = tool_call_result().tool_calls
    assert (call.index, call.id, call.name, call.arguments) == (0, "c1", "search", "")
    assert [(p.name, p.value_delta) for p in call.processed_params] == [("q", '"cats"'), ("n", "5")]


def test_flush_token_leaves_an_unfinished_citation_open():
    options = PyFilterOptions().fmt4().no_tools()
    pieces = ["<|START_THINKING|>t", "<|END_THINKING|>x <co>yz", "</co: 0:[1]>"]
    f = PyFilter(options)
    results = [f.write_decoded(piece) for piece in pieces] + [f.flush_partials()]
    whole = PyFilter(options).process_full_text("".join(pieces))
    for content, citations in [
        ("".join(r.content or "" for r in results), [c for r in results for c in r.citations]),
        (whole.content, whole.citations),
    ]:
        assert content == "x yz"
        assert [(c.start_index, c.end_index, c.text, c.sources[0].tool_result_indices) for c in citations] == [
            (2, 4, "yz", [1])
        ]


def test_a_blank_dropped_with_an_action_block_is_no_part_of_the_value():
    f = PyFilter(PyFilterOptions().fmt4().stream_processed_params())
    result = f.write_decoded(
        '<|START_ACTION|>{"tool_call_id": "", "tool_name": "", "parameters": {"q": [1 <|END_ACTION|>'
        '<|START_ACTION|>2], "r": 3}}'
    )
    (call,) = result.tool_calls
    assert [(p.name, p.value_delta) for p in call.processed_params] == [("q", "[12]"), ("r", "3")]


def test_search_queries():
    result = PyFilter(PyFilterOptions().search_query()).process_full_text("Search: cats|||dogs")
    assert [(q.index, q.text) for q in result.search_queries] == [(0, "cats"), (1, "dogs")]


def test_list_attributes_are_fresh_copies():
    result = tool_call_result()
    first, second = result.tool_calls, result.tool_calls
    assert first is not second
    assert first[0] is not second[0]
    first.clear()
    assert len(result.tool_calls) == 1
    call = result.tool_calls[0]
    params = call.processed_params
    params.pop()
    assert len(call.processed_params) == 2
    citation = PyFilter.fmt3().process_full_text("<co>a</co: 0:[1,2]>").citations[0]
    indices = citation.sources[0].tool_result_indices
    indices.append(9)
    assert citation.sources[0].tool_result_indices == [1, 2]
    assert citation.sources[0].document_ids == []


def test_attributes_are_read_only():
    result = PyFilter.fmt3().write_decoded("x")
    with pytest.raises(AttributeError):
        result.content = "y"
    with pytest.raises(AttributeError):
        result.tool_calls = []


def test_results_outlive_their_filter():
    f = PyFilter.fmt3()
    result = f.write_decoded("kept")
    del f
    assert result.content == "kept"


def test_lone_surrogates_become_replacement_characters():
    plain = PyFilterOptions()
    assert PyFilter(plain).write_decoded("a\ud800b\udfff").content == "a\ufffdb\ufffd"
    assert PyFilter(plain).process_full(["\udc80", "x"]).content == "\ufffdx"
    assert PyFilter(plain.with_exclusive_stops(["\ud800"])).process_full_text("ab\ufffdc").content == "ab"


def test_nul_characters_pass_through():
    assert PyFilter(PyFilterOptions()).write_decoded("a\0b").content == "a\0b"


WRONG_ARGUMENTS = [
    ("write_decoded", (b"x",), "decoded_token"),
    ("write_decoded", (None,), "decoded_token"),
    ("process_full_text", (["a"],), "text"),
    ("process_full", ("abc",), "token_strings"),
    ("process_full", (("a", "b"),), "token_strings"),
    ("classify_content_chunks", (["a", None],), "token_strings"),
]


@pytest.mark.parametrize("method, arguments, parameter", WRONG_ARGUMENTS)
def test_wrong_arguments(method, arguments, parameter):
    with pytest.raises(TypeError, match=parameter):
        getattr(PyFilter.fmt4(), method)(*arguments)


def test_constructor_needs_options():
    with pytest.raises(TypeError, match="options"):
        PyFilter(5)
    with pytest.raises(TypeError):
        PyFilter()


def test_result_classes_are_not_built_by_callers():
    with pytest.raises(TypeError):
        zelvan_orvale.FilterAggregatedResult()
