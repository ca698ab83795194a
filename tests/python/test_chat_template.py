"""ChatTemplate against Python's Jinja2: the chat-template corpus, generation
spans, the values Python hands over, the exceptions, the clock, threads."""
import datetime
import json
import math
import os
import sys
import threading
from pathlib import Path

import pytest
from zelvan_orvale import (
    ChatTemplate,
    ResourceLimitError,
    SecurityError,
    TemplateAssertionError,
    TemplateError,
    TemplateRuntimeError,
    TemplateSyntaxError,
    UndefinedError,
)

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "jinja"))
sys.path.insert(0, str(ROOT / "bench"))
import jinja2_reference  # noqa: E402
from jinja_compare import corpus_pairs  # noqa: E402

CORPUS = Path(os.environ.get("ORVALE_CONFORMANCE_DIR", ROOT.parent / "shared" / "conformance"))
NOW = jinja2_reference.FIXED_NOW
START, END = "\ue000", "\ue001"


class MarkedGeneration(jinja2_reference.Generation):
    """A generation block that wraps what it renders in START and END."""

    def _render(self, caller):
        return START + super()._render(caller) + END


JINJA2 = jinja2_reference.environment()
MARKED = jinja2_reference.environment(MarkedGeneration)


def unmarked(text):
    """The text without the markers, and the outermost marked spans in it."""
    out, spans, opened = [], [], []
    for char in text:
        if char == START:
            opened.append(len(out))
        elif char == END:
            start = opened.pop()
            if not opened:
                spans.append((start, len(out)))
        else:
            out.append(char)
    return "".join(out), spans


def reference_spans(source, **variables):
    return unmarked(MARKED.from_string(source).render(**variables))


def read(path):
    with open(path, encoding="utf-8", newline="") as f:
        return f.read()


# ---- the corpus


def corpus():
    if not (CORPUS / "goldens_manifest.json").exists():
        pytest.skip(f"no conformance corpus at {CORPUS}")
    manifest = json.loads(read(CORPUS / "goldens_manifest.json"))["pairs"]
    for name, template, variables in corpus_pairs(CORPUS):
        key = f"{name}__{Path(variables).stem}"
        yield key, template, variables, manifest[key]


def test_every_corpus_pair_renders_as_jinja2_or_raises_what_it_raised():
    pairs_and_goldens = list(corpus())
    assert NOW.isoformat() == json.loads(read(CORPUS / "goldens_manifest.json"))["strftime_now"]
    parsed, failures, pairs = {}, [], 0
    for key, template, variables, expected in pairs_and_goldens:
        pairs += 1
        if template not in parsed:
            parsed[template] = ChatTemplate(read(template), now=NOW)
        try:
            text = parsed[template].render(**json.loads(read(variables)))
            outcome = ("ok", text)
        except Exception as error:  # the exception is compared by its type's name
            outcome = (type(error).__name__, str(error))
        if expected["status"] == "ok":
            golden = read(CORPUS / "goldens" / f"{key}.txt")
            if outcome != ("ok", golden):
                failures.append((key, outcome[0], outcome[1][:200]))
        elif outcome[0] != expected["type"] or (expected["type"] == "TemplateError" and outcome[1] != expected["message"]):
            failures.append((key, outcome, expected))
    assert pairs == 775
    assert failures == []


def test_spans_of_the_corpus_template_with_generation_blocks_match_jinja2s():
    template = CORPUS / "chat_templates" / "LFM2.5-8B-A1B.jinja"
    if not template.exists():
        pytest.skip(f"no conformance corpus at {CORPUS}")
    source = read(template)
    ours = ChatTemplate(source, now=NOW)
    compared = 0
    for key, path, variables, expected in corpus():
        if Path(path) != template or expected["status"] != "ok":
            continue
        context = json.loads(read(variables))
        text, spans = reference_spans(source, **context)
        assert ours.render_with_generation_spans(**context) == (text, spans), key
        compared += bool(spans)
    assert compared >= 5


# ---- generation spans

# Where the text of generation blocks lands, compared with Jinja2's marked
# rendering: text written straight out, captured and printed unchanged, nested.
SPAN_CASES = {
    "in a loop, after non-ASCII text": (
        "{% for m in messages %}«{{ m.role }}» {% if m.role == 'assistant' %}{% generation %}{{ m.content }}"
        "{% endgeneration %}{% else %}{{ m.content }}{% endif %}\n{% endfor %}"
    ),
    "empty and adjacent blocks": "a{% generation %}{% endgeneration %}{% generation %}😀{% endgeneration %}b",
    "nested: the outermost": "{% generation %}x{% generation %}y{% endgeneration %}z{% endgeneration %}",
    "macro called twice": (
        "{% macro turn(m) %}<{% generation %}{{ m.content }}{% endgeneration %}>{% endmacro %}"
        "{{ turn(messages[1]) }}-{{ turn(messages[1]) }}"
    ),
    "set block printed twice, one never": (
        "{% set a %}[{% generation %}é{% endgeneration %}]{% endset %}"
        "{% set b %}{% generation %}never{% endgeneration %}{% endset %}{{ a }}{{ a }}"
    ),
    "call block's caller": (
        "{% macro box() %}<{{ caller() }}>{% endmacro %}{% call box() %}{% generation %}in{% endgeneration %}{% endcall %}"
    ),
    "macro inside a block": (
        "{% macro m() %}{% generation %}i{% endgeneration %}{% endmacro %}"
        "{% generation %}({{ m() }}){% endgeneration %}{{ m() }}"
    ),
    "recursive loop": (
        "{% for n in tree recursive %}{% generation %}{{ n.v }}{% endgeneration %}{{ loop(n.c) }}{% endfor %}"
    ),
}
SPAN_VARIABLES = {
    "messages": [{"role": "user", "content": "Hé 😀"}, {"role": "assistant", "content": "Sûr 😀 !"}],
    "tree": [{"v": "a", "c": [{"v": "ü", "c": []}]}, {"v": "c", "c": []}],
}


@pytest.mark.parametrize("source", SPAN_CASES.values(), ids=SPAN_CASES.keys())
def test_generation_spans_match_jinja2s_marked_text(source):
    text, spans = ChatTemplate(source).render_with_generation_spans(**SPAN_VARIABLES)
    assert (text, spans) == reference_spans(source, **SPAN_VARIABLES)
    assert text == ChatTemplate(source).render(**SPAN_VARIABLES)


# Captured text changed before it is printed carries no span; Jinja2's
# markers would ride along inside the changed text.
@pytest.mark.parametrize(
    "source, text",
    [
        ("{% macro m() %}{% generation %}ab{% endgeneration %}{% endmacro %}{{ m() ~ '!' }}", "ab!"),
        ("{% filter upper %}{% generation %}ab{% endgeneration %}{% endfilter %}", "AB"),
        ("{% set x %}{% generation %}abc{% endgeneration %}{% endset %}{{ x[1:] }}", "bc"),
    ],
)
def test_captured_text_changed_before_printing_has_no_span(source, text):
    assert ChatTemplate(source).render_with_generation_spans() == (text, [])


# ---- values from Python

VALUE_CASES = [
    ("{{ n }} {{ n + 1 }} {{ -n }} {{ n // 3 }} {{ n is integer }}", {"n": 2**64 + 5}),
    ("{{ n }} {{ n * n }}", {"n": -(2**200)}),
    ("{{ t }} {{ t[0] }} {{ t is sequence }} {{ t | list }} {{ t + (3,) }}", {"t": (1, "a")}),
    ("{{ d }} {% for k, v in d.items() %}{{ k }}={{ v }};{% endfor %}{{ d | tojson }}", {"d": {"z": 1, "a": None, "m": [True]}}),
    ("{{ d[1] }} {{ d[2.0] }} {{ d }}", {"d": {1: "one", 2: "two", None: 0}}),
    ("{{ x }} {{ y }} {{ z }} {{ w }} {{ x + 0.1 }}", {"x": 0.1, "y": 1e100, "z": 1.0, "w": -0.0}),
    ("{{ a }} {{ b }} {{ c }} {{ [a, b, c] }} {{ a | tojson }}", {"a": None, "b": True, "c": False}),
    ("{{ s }} {{ s | length }} {{ s[1] }}", {"s": "é😀\n"}),
    ("{{ m[0][0][1] }} {{ m }}", {"m": [[("x", {"k": [1.5, None]})]]}),
    ("{{ f }} {{ g }} {{ f > 1 }}", {"f": math.inf, "g": math.nan}),
]


@pytest.mark.parametrize("source, variables", VALUE_CASES)
def test_python_values_render_as_in_jinja2(source, variables):
    assert ChatTemplate(source).render(**variables) == JINJA2.from_string(source).render(**variables)


# A str with lone surrogates has no UTF-8 form: they print as U+FFFD, as the
# module's other functions print them.
def test_lone_surrogates_render_as_replacement_characters():
    template = ChatTemplate("{{ s }}|{{ s | length }}|{{ d }}")
    assert template.render(s="a\ud800b", d={"k\udfff": "\ud83d"}) == "a\ufffdb|3|{'k\ufffd': '\ufffd'}"


# Values are converted, not shared: a template that changes a list or dict in
# place changes its own copy (Jinja2 would change the caller's object).
def test_the_callers_values_stay_as_they_were():
    messages = [{"role": "user", "content": "hi"}]
    ChatTemplate("{% do messages.append(1) %}{% do messages[0].update(x=1) %}").render(messages=messages)
    assert messages == [{"role": "user", "content": "hi"}]


class Custom:
    pass


@pytest.mark.parametrize(
    "variables, path, type_name",
    [
        ({"messages": [{}, {}, {"role": "user", "content": b"bytes"}]}, "messages[2].content", "bytes"),
        ({"tools": ({"f": {1, 2}},)}, "tools[0].f", "set"),
        ({"x": Custom()}, "x", "Custom"),
        ({"d": {"a": {2: [datetime.date(2025, 1, 1)]}}}, "d.a[2][0]", "datetime.date"),
        ({"d": {"a": __import__("collections").OrderedDict()}}, "d.a", "collections.OrderedDict"),
    ],
)
def test_other_types_raise_type_error_naming_their_place(variables, path, type_name):
    with pytest.raises(TypeError) as error:
        ChatTemplate("{{ messages }}{{ tools }}{{ x }}{{ d }}").render(**variables)
    assert str(error.value) == (
        f"{path}: a template takes dict, list, tuple, str, int, float, bool and None, not '{type_name}'"
    )


def test_variables_the_template_never_reads_are_not_looked_at():
    assert ChatTemplate("{{ x }}").render(x=1, unused=object()) == "1"


def test_nesting_past_the_engines_limit_is_an_error():
    deep = []
    for _ in range(1000):
        deep = [deep]
    circular = []
    circular.append(circular)
    for value in (deep, circular):
        with pytest.raises(ValueError, match=r"^x(\[0\])+: nested deeper than 512 levels$"):
            ChatTemplate("{{ x }}").render(x=value)


# ---- errors


def test_exceptions_have_jinja2s_hierarchy():
    assert issubclass(TemplateError, Exception)
    assert issubclass(TemplateAssertionError, TemplateSyntaxError)
    for cls in (TemplateSyntaxError, TemplateRuntimeError):
        assert issubclass(cls, TemplateError)
    for cls in (UndefinedError, SecurityError, ResourceLimitError):
        assert issubclass(cls, TemplateRuntimeError)
    assert all(cls.__module__ == "zelvan_orvale" for cls in (TemplateError, UndefinedError, ResourceLimitError))


def test_a_syntax_error_raises_when_parsing_with_its_line():
    with pytest.raises(TemplateSyntaxError) as error:
        ChatTemplate("{% for m in messages %}\n{{ m }\n{% endfor %}")
    assert error.value.lineno == 2
    assert str(error.value) == error.value.message == "unexpected '}'"


@pytest.mark.parametrize(
    "source, variables",
    [
        ("{{ raise_exception('Conversation roles must alternate user/assistant/user/assistant/...') }}", {}),
        ("{{ x.y }}", {}),
        ("{{ messages.__class__.__mro__ }}", {"messages": []}),
        ("{{ 1 + 'a' }}", {}),
        ("{{ 1 // 0 }}", {}),
        ("{{ int('x') }}", {}),
        ("{{ [].pop() }}", {}),
        ("{{ {}.pop('k') }}", {}),
        ("{{ 'ab' * (2 ** 70) }}", {}),
        ("{% block a %}{% endblock %}{% block a %}{% endblock %}", {}),
        ("{{ x | frobnicate }}", {}),
    ],
)
def test_errors_raise_what_jinja2_raises(source, variables):
    try:
        JINJA2.from_string(source).render(**variables)
        pytest.fail("Jinja2 rendered it")
    except Exception as error:
        expected = error
    with pytest.raises(Exception) as ours:
        ChatTemplate(source).render(**variables)
    assert type(ours.value).__name__ == type(expected).__name__
    assert str(ours.value) == str(expected)


def test_runaway_renders_raise_resource_limit_error():
    with pytest.raises(ResourceLimitError):
        ChatTemplate("{% macro f() %}{{ f() }}{% endmacro %}{{ f() }}").render()


# ---- the clock


def test_strftime_now_formats_now_or_the_local_time():
    source = "{{ strftime_now('%Y-%m-%d %H:%M') }}"
    assert ChatTemplate(source, now=datetime.datetime(2024, 2, 29, 23, 59, 30)).render() == "2024-02-29 23:59"
    before = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    rendered = ChatTemplate(source).render()
    after = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    assert rendered in (before, after)
    with pytest.raises(TypeError):
        ChatTemplate(source, now="2025-01-01")


# ---- threads


def test_threads_rendering_one_template_get_one_threads_results():
    template = ChatTemplate(SPAN_CASES["in a loop, after non-ASCII text"] + "{{ strftime_now('%Y') }}", now=NOW)
    messages = [{"role": "user" if i % 2 else "assistant", "content": f"message {i} é"} for i in range(200)]
    expected = template.render_with_generation_spans(messages=messages)
    results = [[] for _ in range(8)]

    def work(out):
        for _ in range(50):
            out.append(template.render_with_generation_spans(messages=messages))

    threads = [threading.Thread(target=work, args=(out,)) for out in results]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert all(result == [expected] * 50 for result in results)
