"""render_fmt3/4/5 and with_message_history: argument conversion, errors and
their texts, and what reaches the core."""
import collections
import inspect
import threading
import time

import pytest

import zelvan_orvale
from zelvan_orvale import PyFilter, PyFilterOptions, render_fmt3, render_fmt4, render_fmt5

USER = {"role": "user", "content": [{"type": "text", "text": "Hi"}]}
ECHO = "{{ citation_mode }}|{% for m in messages %}{{ m.role }}:{{ m.content[0].data }};{% endfor %}"


class Pairs(collections.abc.Mapping):
    """A mapping that is no dict, yielding its (key, value) pairs as given."""

    def __init__(self, pairs):
        self.pairs = pairs

    def __getitem__(self, key):
        return dict(self.pairs)[key]

    def __iter__(self):
        return (key for key, _ in self.pairs)

    def __len__(self):
        return len(self.pairs)

    def items(self):
        return list(self.pairs)


class Items(collections.abc.Sequence):
    """A sequence that is no list or tuple."""

    def __init__(self, items):
        self.items = items

    def __getitem__(self, index):
        return self.items[index]

    def __len__(self):
        return len(self.items)


def parts_nested(depth):
    part = {"type": "text", "text": "x"}
    for _ in range(depth):
        part = {"type": "multipart", "multipart": [part]}
    return {"role": "tool", "tool_call_id": "a", "content": [part]}


NESTED_PARTS = parts_nested(200)


def test_an_empty_config_renders_with_every_default():
    assert render_fmt3({}).startswith("<BOS_TOKEN>")
    assert render_fmt4({}).startswith("<BOS_TOKEN>")
    assert render_fmt5({}).startswith("<BOS_TOKEN>")


def test_the_config_reaches_the_template():
    config = {"template": ECHO, "messages": [USER, {"role": "CHATBOT", "content": [{"type": "text", "text": "Yo"}]}]}
    assert render_fmt3(config) == "ON|USER:Hi;CHATBOT:Yo;"
    assert render_fmt3(dict(config, citation_quality="Off")) == render_fmt3(dict(config, citation_quality="off"))
    assert render_fmt3(config=dict(config, citation_quality=None)) == "|USER:Hi;CHATBOT:Yo;"


def test_render_fmt5_takes_the_fmt4_config_and_a_jinja_template():
    config = {"messages": [USER], "template_jinja": "{{ messages[0].content[0].text }} {{ grounding }}"}
    assert render_fmt5(config) == "Hi ENABLED"
    assert render_fmt4(dict(config, use_jinja=True)) == "Hi ENABLED"


def test_python_values_become_json():
    # tuples and other sequences are lists; mappings are objects in their order
    config = {
        "documents": [Pairs([("z", (1, 2.5, True, None)), ("a", "é")])],
        "additional_template_fields": {"big": 2**63 - 1, "neg": -(2**63)},
        "template_jinja": "{{ documents|tojson }} {{ big }} {{ neg }}",
        "use_jinja": True,
    }
    assert render_fmt4(config) == '[{"z": [1, 2.5, true, null], "a": "é"}] 9223372036854775807 -9223372036854775808'


@pytest.mark.parametrize(
    "config, message",
    [
        ({"bogus": 1}, "Invalid config: unknown field 'bogus', expected one of: messages, "),
        ({"messages": [USER, USER, {"role": "Assistant"}]}, "Invalid config: messages[2].role: invalid Role 'assistant'"),
        ({"messages": [{"role": "user", "content": None}]}, "Invalid config: messages[0].content: invalid type"),
        ({"documents": [{"when": {1, 2}}]}, "Invalid config: documents[0].when: cannot convert a value of type 'set' to JSON"),
        ({"documents": [{1: "x"}]}, "Invalid config: documents[0]: keys must be str, not 'int'"),
        ({"additional_template_fields": {"n": 2**64}}, "Invalid config: additional_template_fields.n: integer 18446744073709551616 does not fit in 64 bits"),
        ({"additional_template_fields": {"n": float("nan")}}, "Invalid config: additional_template_fields.n: float nan is not a JSON number"),
        ({"documents": [{"b": b"bytes"}]}, "Invalid config: documents[0].b: cannot convert a value of type 'bytes' to JSON"),
    ],
)
def test_config_errors_are_value_errors_naming_where(config, message):
    with pytest.raises(ValueError) as raised:
        render_fmt3(config)
    assert str(raised.value).startswith(message)


@pytest.mark.parametrize(
    "config, message",
    [
        # A value without a JSON form comes first, wherever it is; then what the reading finds.
        ({"messages": [{"role": "Assistant"}], "documents": [{"x": {1}}]}, "documents[0].x: cannot convert a value of type 'set'"),
        ({"messages": [{"role": "user", "content": [{"type": "text", "text": b"x"}]}]},
         "messages[0].content[0].text: cannot convert a value of type 'bytes'"),
        ({"messages": [{"role": "chatbot", "citations": [{"start_index": 2**64}]}]}, "start_index: integer 18446744073709551616 does"),
        # Among such values, the first in the order of the dicts.
        ({"documents": [{"x": {1}}], "additional_template_fields": {"n": 2**64}}, "documents[0].x: cannot convert"),
        ({"additional_template_fields": {"n": 2**64}, "documents": [{"x": {1}}]}, "additional_template_fields.n: integer"),
        # Members a record ignores must still have a JSON form.
        ({"messages": [{"role": "chatbot", "citations": [{"start_index": 0, "end_index": 1, "text": "a", "is_thinking": False,
                                                         "sources": [], "extra": {1}}]}]}, "citations[0].extra: cannot convert"),
        ({"messages": [{"role": "user", 1: "x"}]}, "messages[0]: keys must be str, not 'int'"),
        ({"documents": [Pairs([("a", 1), ("a", 2)])]}, "documents[0]: duplicate key 'a'"),
        ({"messages": [NESTED_PARTS]}, "nested deeper than 264 levels"),
    ],
)
def test_values_without_a_json_form_are_reported_before_what_the_reading_finds(config, message):
    with pytest.raises(ValueError) as raised:
        render_fmt4(config)
    assert str(raised.value).startswith("Invalid config: ")
    assert message in str(raised.value)


def test_any_mapping_and_sequence_reads_as_a_dict_and_a_list():
    message = Pairs([("role", "user"), ("content", (Pairs([("type", "text"), ("text", "Hi")]),))])
    assert render_fmt3({"template": ECHO, "messages": Items([message])}) == render_fmt3({"template": ECHO, "messages": [USER]})


LONG_LOOP = "{% for i in range(2000) %}{% for j in range(3000) %}{% endfor %}{% endfor %}"


@pytest.mark.parametrize(
    "long_render",
    [
        lambda: render_fmt4({"use_jinja": True, "template_jinja": LONG_LOOP}),
        lambda: zelvan_orvale.ChatTemplate(LONG_LOOP).render(),
    ],
    ids=["render_fmt4", "ChatTemplate.render"],
)
def test_the_gil_is_released_while_the_core_renders(long_render):
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(None)
            time.sleep(0.001)

    thread = threading.Thread(target=tick)
    thread.start()
    try:
        while not ticks:
            time.sleep(0.001)
        before = len(ticks)
        long_render()
        during = len(ticks) - before
    finally:
        stop.set()
        thread.join()
    # Holding the GIL, the render would let the other thread take no step at all.
    assert during > 10


def test_config_must_be_a_dict():
    with pytest.raises(TypeError, match="config"):
        render_fmt3([])
    with pytest.raises(TypeError):
        render_fmt4(None)

    class Config(dict):
        pass

    assert render_fmt3(Config(template="x")) == "x"


def test_self_referencing_values_are_refused_not_followed():
    loop = []
    loop.append(loop)
    with pytest.raises(ValueError, match="Invalid config: .*nested deeper than"):
        render_fmt3({"additional_template_fields": {"loop": loop}})


def test_core_errors_carry_the_error_text():
    tool_without_text = {"messages": [{"role": "tool", "tool_call_id": "a", "content": [{"type": "text"}]}]}
    with pytest.raises(ValueError) as raised:
        render_fmt4(tool_without_text)
    assert str(raised.value) == "Render error: Template validation error: text content type must have text field"
    with pytest.raises(ValueError) as raised:
        render_fmt5({"template": "{{ x }}"})
    assert str(raised.value) == (
        "Render error: Template validation error: FMT5 does not support liquid templates; "
        "use template_jinja or template_id instead"
    )
    with pytest.raises(ValueError, match=r"^Render error: Template parsing error: .*\(line 2\)"):
        render_fmt4({"use_jinja": True, "template_jinja": "ok\n{% for %}"})


def test_docstrings_follow_the_documented_layout():
    doc = inspect.getdoc(render_fmt3)
    assert doc.startswith("Render a Fmt 3 format prompt.\n\n# Arguments\n\n* `config` - Dict with rendering options:\n")
    assert '  - `citation_quality` (optional): Citation quality setting (default: "on").' in doc
    assert "\n\n# Returns\n\nThe rendered prompt string.\n\n# Example\n\n" in doc
    assert '  - `grounding` (optional): Grounding configuration (default: "enabled").' in render_fmt4.__doc__
    assert render_fmt5.__doc__.startswith(
        "Render a Fmt 5 format prompt.\n\nFMT5 accepts the same configuration as FMT4 (see `render_fmt4`); the\n"
        "difference is the underlying Jinja template that is used.\n\n# Arguments\n\n"
        "* `config` - Dict with rendering options (same shape as `render_fmt4`).\n\n# Returns\n"
    )


HISTORY = [
    USER,
    {"role": "chatbot", "tool_calls": [{"id": "call-a", "name": "search", "parameters": "{}"}]},
    {"role": "tool", "tool_call_id": "call-a", "content": [{"type": "document", "document": {"id": "web-1"}}]},
]


def test_with_message_history_gives_citations_their_document_ids():
    options = PyFilterOptions().fmt4().with_message_history(HISTORY, [{"id": "doc-a"}, {"id": "doc-b"}])
    result = PyFilter(options).process_full_text("<|START_RESPONSE|><co>x</co: 0:[1],1:[0,5]>y<co>z</co: 2:[0]>")
    # a result outside its call's row has an empty id; a call outside the table none
    assert [[source.document_ids for source in c.sources] for c in result.citations] == [[["doc-b"], ["web-1", ""]], [[]]]
    # without documents the tool call is number 0
    plain = PyFilterOptions().fmt4().with_message_history(messages=HISTORY)
    result = PyFilter(plain).process_full_text("<|START_RESPONSE|><co>x</co: 0:[0]>")
    assert result.citations[0].sources[0].document_ids == ["web-1"]


def test_with_message_history_is_best_effort_but_reads_strictly():
    # shapes the renderer would refuse are not reported here
    PyFilterOptions().with_message_history([{"role": "tool"}, {"role": "user", "tool_calls": []}])
    options = PyFilterOptions()
    assert options.with_message_history(None, None) is not options
    with pytest.raises(ValueError) as raised:
        options.with_message_history("not a list")
    assert str(raised.value).startswith("Invalid messages: ")
    with pytest.raises(ValueError) as raised:
        options.with_message_history([{"content": []}])
    assert str(raised.value) == "Invalid messages: [0]: missing field 'role'"
    with pytest.raises(ValueError) as raised:
        options.with_message_history(documents=[1])
    assert str(raised.value) == "Invalid documents: [0]: invalid type: expected an object, found an integer"


def nested(depth):
    value = []
    for _ in range(depth):
        value = [value]
    return value


@pytest.mark.parametrize(
    "config, message",
    [
        ({"documents": [{"deep": nested(100000)}]}, "Invalid config: documents[0].deep[0][0][0]"),
        ({"additional_template_fields": {"x": nested(300)}}, "nested deeper than"),
        ({"messages": [{"role": "chatbot", "tool_calls": [{"id": "a", "name": "f", "parameters": "[" * 100000}]}]},
         "Render error: JSON serialization error: "),
        ({"messages": [{"role": "user", "content": [{"type": "text", "text": "x"}]}] * 3, "escaped_special_tokens": {"": 5}},
         'Invalid config: escaped_special_tokens[""]: invalid type'),
        ({"documents": [{"a.b": {"c d": {1}}}]}, "Invalid config: documents[0][\"a.b\"][\"c d\"]: cannot convert"),
    ],
)
def test_hostile_configs_are_refused_with_a_clear_error(config, message):
    with pytest.raises(ValueError) as raised:
        render_fmt4(config)
    assert message in str(raised.value)


def test_any_text_renders():
    # lone surrogates become U+FFFD; NUL characters and every other code point pass through
    text = "a\ud800b\x00c\U0010ffff\u2028"
    config = {"template_jinja": "{{ messages[0].content[0].text }}", "use_jinja": True,
              "messages": [{"role": "user", "content": [{"type": "text", "text": text}]}]}
    assert render_fmt4(config) == "a\ufffdb\x00c\U0010ffff\u2028"


def test_large_inputs_render_in_full():
    config = {"template": "{{ messages.size }} {{ documents[0].size }}",
              "messages": [USER] * 100000, "documents": [{"text": "x" * (8 << 20)}]}
    document_text_length = len('{"text": ""}') + (8 << 20)  # the template shape holds each document as JSON text
    assert render_fmt3(config) == f"100000 {document_text_length}"
