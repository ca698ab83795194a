"""PyFilterOptions: an immutable builder whose methods check their arguments."""
import pytest

from zelvan_orvale import PyFilter, PyFilterOptions


def content_of(options, text):
    return PyFilter(options).process_full_text(text).content


def test_builder_methods_leave_the_receiver_unchanged():
    base = PyFilterOptions()
    fmt3 = base.fmt3()
    assert fmt3 is not base
    assert content_of(base, "<|START_RESPONSE|>x") == "<|START_RESPONSE|>x"
    assert content_of(fmt3, "<|START_RESPONSE|>x") == "x"
    # fmt5 on the receiver starts from the defaults, not from fmt3's options:
    # fmt3 alone would leave "<|START_ACTION|>" a token.
    assert content_of(base.fmt5().start_in_answer(), "a<|START_ACTION|>b") == "a<|START_ACTION|>b"


def test_stop_lists_are_replaced():
    only_a = PyFilterOptions().with_exclusive_stops(["a"])
    only_b = only_a.with_exclusive_stops(["b"])
    assert content_of(only_b, "xaybz") == "xay"
    assert content_of(only_a, "xaybz") == "x"
    assert content_of(PyFilterOptions().with_inclusive_stops(["b"]), "xaybz") == "xayb"


def test_methods_take_keywords():
    options = (
        PyFilterOptions()
        .fmt4()
        .with_chunk_size(size=0)
        .remove_token(token="<|START_RESPONSE|>")
        .zorl_decode_xml_text(enabled=False)
        .zorl_nested_xml(enabled=True)
        .with_inclusive_stops(stops=["!"])
        .with_exclusive_stops(stops=[])
    )
    assert content_of(options.start_in_answer(), "<|START_RESPONSE|>Hi! more") == "<|START_RESPONSE|>Hi!"


def test_repr():
    assert repr(PyFilterOptions().fmt3()) == "PyFilterOptions(...)"


WRONG_ARGUMENTS = [
    ("with_chunk_size", ("1",), TypeError),
    ("with_chunk_size", (None,), TypeError),
    ("with_chunk_size", (1.0,), TypeError),
    ("with_chunk_size", (-1,), OverflowError),
    ("with_chunk_size", (2**64,), OverflowError),
    ("with_inclusive_stops", ("ab",), TypeError),
    ("with_inclusive_stops", (("a",),), TypeError),
    ("with_exclusive_stops", (["a", 1],), TypeError),
    ("zorl_decode_xml_text", (1,), TypeError),
    ("zorl_nested_xml", ("yes",), TypeError),
    ("remove_token", (b"x",), TypeError),
    ("fmt3", ("extra",), TypeError),
]


@pytest.mark.parametrize("method, arguments, error", WRONG_ARGUMENTS)
def test_wrong_arguments(method, arguments, error):
    with pytest.raises(error) as raised:
        getattr(PyFilterOptions(), method)(*arguments)
    if error is TypeError and method != "fmt3":
        parameter = PyFilterOptions.__dict__[method].__text_signature__.split(", ")[1].rstrip(")")
        assert parameter in str(raised.value)


def test_largest_chunk_size_is_accepted():
    assert content_of(PyFilterOptions().with_chunk_size(2**64 - 1), "abc") == "abc"
