"""The types in the module's stubs hold for what the module returns: each
call's value against its declared return type, and through it every
property of every result object reached. (stubtest, in the install test,
checks names, argument kinds and defaults, but not these types.)"""
import json
import sys
import types
import typing
from pathlib import Path
from unittest import mock

import pytest

from zelvan_orvale import (
    ChatTemplate,
    PyFilter,
    PyFilterOptions,
    parse_vision_generation,
    render_fmt3,
    render_fmt4,
    render_fmt5,
)

ROOT = Path(__file__).resolve().parents[2]
STUBS = ROOT / "src" / "python_module" / "zelvan_orvale" / "__init__.pyi"


def stub_namespace():
    # A stub file is Python. Postponed annotations let it name classes before
    # defining them; type_check_only, which only type checkers know, marks
    # nothing here. TypedDicts look their annotations up in their module, so
    # the stubs run as a module of their own.
    module = types.ModuleType("zelvan_orvale_stub_file")
    sys.modules[module.__name__] = module
    with mock.patch.object(typing, "type_check_only", lambda cls: cls, create=True):
        exec(compile("from __future__ import annotations\n" + STUBS.read_text(), str(STUBS), "exec"), vars(module))
    return vars(module)


STUB = stub_namespace()


def hints(declared):
    return typing.get_type_hints(declared, globalns=STUB, include_extras=True)


def typed_dict_conforms(value, declared):
    fields = hints(declared)
    required = {key for key, hint in fields.items() if typing.get_origin(hint) is not typing.NotRequired}
    return (
        type(value) is dict
        and required <= value.keys() <= fields.keys()
        and all(conforms(item, fields[key]) for key, item in value.items())
    )


def stub_class_conforms(value, declared):
    if type(value).__name__ != declared.__name__:
        return False
    properties = [name for name, member in vars(declared).items() if isinstance(member, property)]
    return all(conforms(getattr(value, name), hints(vars(declared)[name].fget)["return"]) for name in properties)


def conforms(value, hint):
    origin, arguments = typing.get_origin(hint), typing.get_args(hint)
    if origin in (typing.Union, types.UnionType):
        return any(conforms(value, arm) for arm in arguments)
    if origin in (typing.NotRequired, typing.Literal):
        return conforms(value, arguments[0]) if origin is typing.NotRequired else value in arguments
    if origin is list:
        return type(value) is list and all(conforms(item, arguments[0]) for item in value)
    if origin is tuple:
        return type(value) is tuple and len(value) == len(arguments) and all(map(conforms, value, arguments))
    if typing.is_typeddict(hint):
        return typed_dict_conforms(value, hint)
    if hint is type(None):
        return value is None
    if hint in (int, str, bool):
        return type(value) is hint
    return stub_class_conforms(value, hint)


EXAMPLES = ROOT / "examples"
CONVERSATION = json.loads((EXAMPLES / "conversation.json").read_text())
ACTION = (
    '<|START_ACTION|>[{"tool_call_id": "c1", "tool_name": "search", "parameters": {"q": "cats", "n": 5}}]'
    "<|END_ACTION|>"
)
VISION = "Hello\n[visual_element]\ntype: figure\nbbox: 10, 20, 110, 220\ntitle: Chart\n[/visual_element]\nBye"


def history_filter():
    options = PyFilterOptions().fmt4().with_message_history(CONVERSATION["messages"], CONVERSATION["documents"])
    return PyFilter(options)


def streamed():
    f = PyFilter.fmt4()
    f.write_decoded("<|START_THINKING|>Let me see")
    return f


# (the stub's name of the callable, a call of it); between them the results
# hold optional fields both set and unset, and lists both empty and not.
CALLS = [
    ("PyFilter.process_full_text", lambda: history_filter().process_full_text((EXAMPLES / "fmt4_answer.txt").read_text())),
    ("PyFilter.process_full", lambda: PyFilter(PyFilterOptions().fmt4().stream_processed_params()).process_full([ACTION])),
    ("PyFilter.process_full_text", lambda: PyFilter(PyFilterOptions().search_query()).process_full_text("Search: cats|||dogs")),
    ("PyFilter.write_decoded", lambda: PyFilter.fmt4().write_decoded("<|START_THINKING|>Let me see")),
    ("PyFilter.flush_partials", lambda: streamed().flush_partials()),
    ("PyFilter.is_reasoning", lambda: streamed().is_reasoning()),
    ("PyFilter.classify_content_chunks", lambda: PyFilter.fmt4().classify_content_chunks(["<|START_RESPONSE|>", "Hi"])),
    ("PyFilter.fmt5", lambda: PyFilter.fmt5(chunk_size=2)),
    ("PyFilterOptions.with_message_history", lambda: PyFilterOptions().with_message_history()),
    ("render_fmt3", lambda: render_fmt3({})),
    ("render_fmt4", lambda: render_fmt4(CONVERSATION)),
    ("render_fmt5", lambda: render_fmt5(CONVERSATION)),
    ("parse_vision_generation", lambda: parse_vision_generation(VISION)),
    ("ChatTemplate.render", lambda: ChatTemplate("{{ x }}").render(x=1)),
    (
        "ChatTemplate.render_with_generation_spans",
        lambda: ChatTemplate("{% generation %}{{ x }}{% endgeneration %}").render_with_generation_spans(x=1),
    ),
]


def declared_return(name):
    callable_ = STUB
    for part in name.split("."):
        callable_ = callable_[part] if isinstance(callable_, dict) else vars(callable_)[part]
    if isinstance(callable_, staticmethod):
        callable_ = callable_.__func__
    return hints(callable_)["return"]


@pytest.mark.parametrize("name, call", CALLS, ids=[name for name, _ in CALLS])
def test_returns_have_their_declared_types(name, call):
    value = call()
    assert conforms(value, declared_return(name)), value


@pytest.mark.parametrize(
    "value, hint, expected",
    [
        (1, int, True),
        (True, int, False),
        ("1", int | None, False),
        (None, str | None, True),
        ([1, "2"], list[int], False),
        ((1,), list[int], False),
        ((1, "a"), tuple[int, str], True),
        ((1, 2), tuple[int, str], False),
        ((1,), tuple[int, int], False),
        ([1, "a"], tuple[int, str], False),
        ({"type": "text", "text": "x"}, "_TextSegment", True),
        ({"type": "element", "text": "x"}, "_TextSegment", False),
        ({"type": "t"}, "_VisionElement", True),
        ({"type": "t", "bbox": {}}, "_VisionElement", False),
        ({"type": "t", "extra": 1}, "_VisionElement", False),
    ],
)
def test_the_check_itself(value, hint, expected):
    assert conforms(value, STUB[hint] if isinstance(hint, str) else hint) is expected
