"""Rendering and the stream filter speak the same formats.

Each built-in template renders a conversation whose chatbot turns carry citations and tool
calls with awkward arguments; every chatbot turn is cut out of the prompt and read back by
the filter configured for model output in that template's format, whole and written in
random pieces. What went in comes back: the citations with their spans, sources and
document ids, and each call's number, name and arguments (compared as JSON text, so that
types and key order count).

The tests after the round trip pin down what a format cannot carry, each with what the
filter then reads: special tokens and markup inside arguments, arguments that are not an
object, quoted tool names, integers past the signed 64-bit range, citations that share a
position, are given for the unescaped text or sit in a turn with tool calls.

Needs the Python module on PYTHONPATH (CTest sets it).
"""
import dataclasses
import json
import random

import pytest

from zelvan_orvale import PyFilter, PyFilterOptions, render_fmt3, render_fmt4, render_fmt5

TEMPLATES = ["fmt3-liquid", "fmt3-v1", "fmt3-v2", "fmt3-v3", "fmt4-liquid", "fmt4-v1", "fmt4-v2", "fmt4_hf",
             "fmt5", "fmt5-strict", "fmt5-no-escape"]
JSON_CALLS = [t for t in TEMPLATES if not t.startswith("fmt5")]
XML_CALLS = [t for t in TEMPLATES if t.startswith("fmt5")]

CHATBOT_TURN = "<|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|>"
END_OF_TURN = "<|END_OF_TURN_TOKEN|>"
DOCUMENT_TOOL = "direct-injected-document"


def render(template, config):
    config = {"reasoning_type": "enabled", **config}
    if template.endswith("-liquid"):
        return (render_fmt3 if template.startswith("fmt3") else render_fmt4)(config)
    if template.startswith("fmt5"):
        return render_fmt5({**config, "template_id": template})
    render_jinja = render_fmt3 if template.startswith("fmt3") else render_fmt4
    return render_jinja({**config, "use_jinja": True, "template_id": template})


def filter_options(template):
    """The filter for model output in the format the template writes."""
    if template.startswith("fmt3"):
        return PyFilterOptions().fmt3()
    if template.startswith("fmt4"):
        return PyFilterOptions().fmt4()
    nested = PyFilterOptions().fmt5()
    return {"fmt5": nested,
            "fmt5-strict": nested.zorl_nested_xml(False).zorl_decode_xml_text(True),
            "fmt5-no-escape": nested.zorl_nested_xml(False)}[template]


def chatbot_turns(prompt):
    """Each finished chatbot turn: the text between its speaker token and its end."""
    return [part.split(END_OF_TURN)[0] for part in prompt.split(CHATBOT_TURN)[1:] if END_OF_TURN in part]


@dataclasses.dataclass
class Reading:
    """What the filter made of one turn; calls are (id, name, arguments text)."""
    content: str = ""
    reasoning: str = ""
    citations: list = dataclasses.field(default_factory=list)
    calls: list = dataclasses.field(default_factory=list)

    @classmethod
    def of(cls, results):
        reading, calls = cls(), {}
        for result in results:
            reading.content += result.content or ""
            reading.reasoning += result.reasoning or ""
            reading.citations += [(c.start_index, c.end_index, c.text,
                                   [(s.tool_call_index, s.tool_result_indices, s.document_ids) for s in c.sources],
                                   c.is_thinking) for c in result.citations]
            for call in result.tool_calls:
                entry = calls.setdefault(call.index, ["", "", ""])
                entry[0] = call.id or entry[0]
                entry[1] = call.name or entry[1]
                entry[2] += call.arguments
        reading.calls = [tuple(calls[index]) for index in sorted(calls)]
        return reading


# Ways of feeding a turn to the filter: whole, or written in pieces of 1 to 40 characters.
WAYS = ["whole", "seed 1", "seed 2", "seed 3", "seed 4", "seed 5", "one character at a time"]


def pieces(text, way):
    if way == "one character at a time":
        return list(text)
    rng = random.Random(way)
    cuts, at = [], 0
    while at < len(text):
        size = rng.randint(1, 40)
        cuts.append(text[at:at + size])
        at += size
    return cuts


def read(options, turn, way="whole"):
    parser = PyFilter(options)
    if way == "whole":
        return Reading.of([parser.process_full_text(turn)])
    results = [parser.write_decoded(piece) for piece in pieces(turn, way)]
    return Reading.of(results + [parser.flush_partials()])


def readings(template, config, way="whole", options=None):
    """The reading of every chatbot turn of the prompt, the documents' turn left out, by the
    template's filter unless `options` are given."""
    turns = [t for t in chatbot_turns(render(template, config)) if DOCUMENT_TOOL not in t]
    return [read(options or filter_options(template), turn, way) for turn in turns]


def citation(text, span, *sources, thinking=False):
    """A citation of the first occurrence of `span` in `text`; sources are (call, [results])."""
    start = text.index(span)
    return {"start_index": start, "end_index": start + len(span), "text": span, "is_thinking": thinking,
            "sources": [{"tool_call_index": call, "tool_result_indices": results} for call, results in sources]}


def call_arguments(arguments):
    """Arguments as the filter should give them back: their JSON text, types and order kept."""
    return json.dumps(arguments, ensure_ascii=False)


def as_read(reading):
    """A reading with each call's arguments parsed and written again, to compare as JSON."""
    calls = [(i, n, call_arguments(json.loads(arguments))) for i, n, arguments in reading.calls]
    return dataclasses.replace(reading, calls=calls)


# ---------------------------------------------------------------------------------------------
# The round trip

# Arguments every format carries exactly: floats that JSON writers spell differently, both
# ends of the signed 64-bit range, strings that need escaping in JSON and in XML.
ARGUMENTS = {
    "query": 'tide "high" < low & more > less, back\\slash \\n\nline\r\ttab é 🌊 \u2028 \u0001 ]} {"not": json}',
    "count": -3, "ratio": 0.1, "big": 1e15, "tiny": -2.5e-07, "negative_zero": -0.0, "whole_float": 123456789.0,
    "largest": 9223372036854775807, "smallest": -9223372036854775808,
    "exact": True, "approximate": False, "page": None,
    "filters": {"lang": "fr", "years": [2020, "2021", {"deep": [], "deeper": {}}], "none": {}, "nested": [[], [[]]]},
    "tags": [], "options": {}, "blank": "", "padded": "  two blanks each side  ",
    "entities": "&amp; &lt;b&gt; &quot; &#39; &",
    "ends_in_backslash": "C:\\",
    'key "quoted" <&>': "value",
}

# Markup of other formats, plain text to this one: the JSON formats carry XML tags and the
# XML formats the action tokens; fmt5-strict escapes its own tags too.
MARKUP = {
    "json": '</zorl:tool_calls> <zorl:tool_calls> </zorl:value> </zorl:tool_param> <co>x</co: 0:[0]>',
    "fmt5": '<|END_ACTION|> <|START_ACTION|> </zorl:tool_param> <zorl:tool_call id="9" name="x"> <co>x</co: 0:[0]>',
    "fmt5-strict": '<|END_ACTION|> </zorl:tool_calls> <zorl:tool_calls> </zorl:value> </zorl:tool_param> <co>x</co: 0:[0]>',
    "fmt5-no-escape": '<|END_ACTION|> </zorl:value> <zorl:tool_param name="x"> <co>x</co: 0:[0]>',
}

DOCUMENTS = [{"id": "doc-tides", "title": "Tides", "snippet": "Tides follow the moon."},
             {"id": "doc-moon", "snippet": "The moon pulls < 1% & more."}]

# The document id of each result, by tool-call number (0: the documents; 1 to 3: the calls in
# the order they are made; a text result has none).
RESULT_DOCUMENT_IDS = [["doc-tides", "doc-moon"], ["", "web-1"], [""], [""]]

THINK_1 = "Tides follow the moon; I need today's table 🌊 & the range."
THINK_2 = "Both answered: 12.1 m < 13 m."
ANSWER_2 = "High tide is at 11:42 (12.1 m); the sea goes out by up to 13 m — « très loin » 🌊."
THINK_3 = "Same call for tomorrow, as before."
THINK_4 = "Tomorrow is later, as the moon rises later."
ANSWER_4 = "Tomorrow high tide is at 12:20 — the moon rises ~50 min later each day."


def conversation(markup):
    calls = [
        [{"id": "call-tides", "name": "tide_table", "parameters": json.dumps({**ARGUMENTS, "markup": markup})},
         {"id": "call-range", "name": "tidal_range",
          "parameters": json.dumps({"port": "Saint-Malo", "units": ["m", "ft"], "when": {"days": 2, "from": "2024-03-10"}})}],
        [{"id": "call-tomorrow", "name": "tide_table", "parameters": json.dumps({"port": "Saint-Malo", "day": 1, "markup": markup})}],
    ]
    messages = [
        {"role": "user", "content": [{"type": "text", "text": "When is high tide in Saint-Malo, and how far does the sea go out?"}]},
        {"role": "chatbot", "content": [{"type": "thinking", "thinking": THINK_1}], "tool_calls": calls[0],
         "citations": [citation(THINK_1, "follow the moon", (0, [0, 1]), thinking=True),
                       citation(THINK_1, "🌊 & the", (0, [1]), thinking=True)]},
        {"role": "tool", "tool_call_id": "call-tides", "content": [
            {"type": "text", "text": "High water 11:42, 12.1 m"},
            {"type": "document", "document": {"id": "web-1", "url": "https://example.org/t", "heights": [12.1, -0.0]}}]},
        {"role": "tool", "tool_call_id": "call-range", "content": [{"type": "text", "text": "Up to 13 m"}]},
        {"role": "chatbot", "content": [{"type": "thinking", "thinking": THINK_2}, {"type": "text", "text": ANSWER_2}],
         "citations": [citation(THINK_2, "12.1 m < 13 m", (1, [0, 1]), (2, [0]), thinking=True),
                       citation(ANSWER_2, "11:42", (1, [0])),
                       citation(ANSWER_2, "12.1 m", (1, [1]), (0, [0])),
                       citation(ANSWER_2, "up to 13 m — « très loin » 🌊", (2, [0]))]},
        {"role": "user", "content": [{"type": "text", "text": "And tomorrow?"}]},
        {"role": "chatbot", "content": [{"type": "thinking", "thinking": THINK_3}], "tool_calls": calls[1],
         "citations": [citation(THINK_3, "as before", (1, [0]), (2, [0]), thinking=True)]},
        {"role": "tool", "tool_call_id": "call-tomorrow", "content": [{"type": "text", "text": "High water 12:20"}]},
        {"role": "chatbot", "content": [{"type": "thinking", "thinking": THINK_4}, {"type": "text", "text": ANSWER_4}],
         "citations": [citation(THINK_4, "the moon rises later", (0, [1]), thinking=True),
                       citation(ANSWER_4, "12:20", (3, [0])),
                       citation(ANSWER_4, "~50 min later", (0, [1]), (3, [0]))]},
    ]
    return messages


def expected_readings(messages):
    """Each chatbot message as the filter should read it back: its thinking, its answer when it
    makes no calls, its citations with document ids and its calls numbered from 1 (0 is the
    documents' call)."""
    expected, number = [], 1
    for message in (m for m in messages if m["role"] == "chatbot"):
        thinking, *answer = [item.get("thinking", item.get("text")) for item in message["content"]]
        citations = [(c["start_index"], c["end_index"], c["text"],
                      [(s["tool_call_index"], s["tool_result_indices"],
                        [RESULT_DOCUMENT_IDS[s["tool_call_index"]][i] for i in s["tool_result_indices"]])
                       for s in c["sources"]], c["is_thinking"]) for c in message["citations"]]
        calls = []
        for call in message.get("tool_calls", []):
            calls.append((str(number), call["name"], call_arguments(json.loads(call["parameters"]))))
            number += 1
        expected.append(Reading("".join(answer), thinking, citations, calls))
    return expected


def markup_for(template):
    return MARKUP.get(template, MARKUP["json"])


@pytest.mark.parametrize("way", WAYS)
@pytest.mark.parametrize("template", TEMPLATES)
def test_each_chatbot_turn_reads_back_as_it_was_written(template, way):
    messages = conversation(markup_for(template))
    options = filter_options(template).with_message_history(messages, DOCUMENTS)
    got = readings(template, {"messages": messages, "documents": DOCUMENTS}, way, options)
    assert [as_read(reading) for reading in got] == expected_readings(messages)


# ---------------------------------------------------------------------------------------------
# What a format cannot carry

def one_turn(arguments, second=None, name="tide_table", table=None):
    """A conversation whose one chatbot turn calls `name` with `arguments`, then makes a second
    call when given; `table` is the table of escaped special tokens."""
    calls = [{"id": "first", "name": name, "parameters": json.dumps(arguments)}]
    if second is not None:
        calls.append({"id": "second", "name": "tidal_range", "parameters": json.dumps(second)})
    config = {"messages": [{"role": "user", "content": [{"type": "text", "text": "Go."}]},
                           {"role": "chatbot", "content": [{"type": "thinking", "thinking": "Calling."}], "tool_calls": calls}]}
    if table:
        config["escaped_special_tokens"] = table
    return config


# (templates, token): a special token of the template's own filter that closes its action
# block, inside a string argument. Templates write arguments unescaped, and the table of
# escaped special tokens does not reach them (only message text).
CLOSING_TOKENS = [(JSON_CALLS, "<|END_ACTION|>"), (["fmt5", "fmt5-no-escape"], "</zorl:tool_calls>"),
                  (XML_CALLS, "<|END_TEXT|>"), (XML_CALLS, "<|END_RESPONSE|>")]


@pytest.mark.parametrize("template,token", [(t, token) for templates, token in CLOSING_TOKENS for t in templates])
def test_a_closing_token_in_an_argument_cuts_the_turn_short(template, token):
    config = one_turn({"q": f"x {token} y", "n": 1}, second={"k": 1}, table={token: "[escaped]"})
    for way in WAYS:
        (reading,) = readings(template, config, way)
        # The arguments stop where the token stands, and the second call is lost.
        assert (reading.content, reading.calls) == ("", [("0", "tide_table", '{"q": "x ')]), way


# (templates, token, end of the action block): a token that opens an answer, inside a string
# argument: the rest of the block becomes answer text.
OPENING_TOKENS = [(JSON_CALLS, "<|START_RESPONSE|>", "<|END_ACTION|>"),
                  ([t for t in JSON_CALLS if t.startswith("fmt4")], "<|START_TEXT|>", "<|END_ACTION|>"),
                  (XML_CALLS, "<|START_TEXT|>", "</zorl:tool_calls>")]


@pytest.mark.parametrize("template,token,block_end",
                         [(t, token, end) for templates, token, end in OPENING_TOKENS for t in templates])
def test_an_opening_token_in_an_argument_turns_the_rest_of_the_calls_into_answer_text(template, token, block_end):
    config = one_turn({"q": f"x {token} y", "n": 1}, second={"k": 1})
    (turn,) = chatbot_turns(render(template, config))
    rest = turn[turn.index(token) + len(token):turn.rindex(block_end)].rstrip()
    for way in WAYS:
        (reading,) = readings(template, config, way)
        assert (reading.content, reading.calls) == (rest, [("0", "tide_table", '{"q": "x ')]), way


# (template, string argument, arguments read back): markup of the XML formats that a string
# written unescaped cannot hold. A closing tag ends the value early, and what follows it can
# make parameters of its own; the opening token of the block vanishes from the value.
XML_MARKUP_IN_STRINGS = [
    ("fmt5", "x </zorl:value> y", {"q": "x ", "n": 1}),
    ("fmt5", 'x </zorl:value><zorl:value name="injected" type="json">42', {"q": "x ", "injected": 42, "n": 1}),
    ("fmt5", "x <zorl:tool_calls> y", {"q": "x  y", "n": 1}),
    ("fmt5-no-escape", "x </zorl:tool_param> y", {"q": "x ", "n": 1}),
    ("fmt5-no-escape", 'x </zorl:tool_param><zorl:tool_param name="injected" string="false">42',
     {"q": "x ", "injected": 42, "n": 1}),
    ("fmt5-no-escape", "x <zorl:tool_calls> y", {"q": "x  y", "n": 1}),
]


@pytest.mark.parametrize("template,text,read_back", XML_MARKUP_IN_STRINGS)
def test_xml_markup_in_an_unescaped_string_changes_the_arguments(template, text, read_back):
    for way in WAYS:
        (reading,) = readings(template, one_turn({"q": text, "n": 1}), way)
        assert as_read(reading).calls == [("0", "tide_table", call_arguments(read_back))], way


def test_a_value_inside_a_flat_parameter_is_cut_by_its_closing_tag():
    # A non-string parameter is copied as JSON text: cut inside a string, it is no JSON at all.
    (reading,) = readings("fmt5-no-escape", one_turn({"o": {"s": "a</zorl:tool_param>b"}}))
    assert reading.calls == [("0", "tide_table", '{"o": {"s": "a}')]


# Arguments that are no object with members: the JSON formats give no arguments text at all,
# the XML formats an empty object. The documents' call has empty arguments too.
@pytest.mark.parametrize("arguments", [{}, [1, 2], "text", 7, None])
@pytest.mark.parametrize("template", TEMPLATES)
def test_arguments_that_are_no_object_with_members_come_back_empty(template, arguments):
    config = one_turn(arguments)
    config["documents"] = DOCUMENTS
    turns = chatbot_turns(render(template, config))
    empty = "" if template in JSON_CALLS else "{}"
    assert [read(filter_options(template), t).calls for t in turns] == [
        [("0", DOCUMENT_TOOL, empty)], [("1", "tide_table", empty)]]


@pytest.mark.parametrize("template", TEMPLATES)
def test_tool_names_come_back_json_escaped_from_the_json_formats(template):
    name = 'odd "name" \\ <tool> & é'
    (reading,) = readings(template, one_turn({"n": 1}, name=name))
    # The JSON reader copies the name as it stands between its quotes; XML attributes decode.
    assert reading.calls[0][1] == (json.dumps(name, ensure_ascii=False)[1:-1] if template in JSON_CALLS else name)


def answer_turn(text, *citations, table=None):
    config = {"messages": [{"role": "user", "content": [{"type": "text", "text": "Go."}]},
                           {"role": "chatbot", "content": [{"type": "thinking", "thinking": "Answering."},
                                                           {"type": "text", "text": text}],
                            "citations": list(citations)}]}
    if table:
        config["escaped_special_tokens"] = table
    return config


def spans(reading):
    return [(start, end, text, [s[:2] for s in sources]) for start, end, text, sources, _ in reading.citations]


ESCAPED = "Say <|END_RESPONSE|> and cite this."
TABLE = {"<|END_RESPONSE|>": "[end]"}
ESCAPED_TEXT = "Say [end] and cite this."

# (answer, citation, escape table, content read back, citations read back as (start, end,
# text, sources)). Citation positions index the answer after escaping: given for the escaped
# text they come back exact; given for the caller's text they land elsewhere or, past the
# end of the escaped text, are not written. Without the table the token ends the answer.
ESCAPING_CASES = [
    pytest.param(ESCAPED, citation(ESCAPED_TEXT, "cite", (0, [0])), TABLE,
                 ESCAPED_TEXT, [(14, 18, "cite", [(0, [0])])], id="positions in the escaped text"),
    pytest.param(ESCAPED, citation(ESCAPED, "and", (0, [0])), TABLE,
                 ESCAPED_TEXT, [(21, 24, "is.", [(0, [0])])], id="positions in the caller's text shift"),
    pytest.param(ESCAPED, citation(ESCAPED, "cite", (0, [0])), TABLE,
                 ESCAPED_TEXT, [], id="positions in the caller's text past the end are lost"),
    pytest.param(ESCAPED, citation(ESCAPED, "cite", (0, [0])), None, "Say", [], id="no table: the token ends the answer"),
]


@pytest.mark.parametrize("text,cited,table,content,citations", ESCAPING_CASES)
@pytest.mark.parametrize("template", TEMPLATES)
def test_citation_positions_index_the_escaped_answer(template, text, cited, table, content, citations):
    (reading,) = readings(template, answer_turn(text, cited, table=table))
    assert (reading.content, spans(reading)) == (content, citations)


@pytest.mark.parametrize("template", TEMPLATES)
def test_citations_that_meet_both_come_back(template):
    # Where one citation ends and the next begins, both tags are written, the end first.
    text = "abcdefgh rest"
    (reading,) = readings(template, answer_turn(text, citation(text, "efgh", (1, [0])), citation(text, "abcd", (0, [0]))))
    assert (reading.content, spans(reading)) == (text, [(0, 4, "abcd", [(0, [0])]), (4, 8, "efgh", [(1, [0])])])


@pytest.mark.parametrize("template", TEMPLATES)
def test_sources_of_one_call_merge_into_one(template):
    text = "Cited twice."
    (reading,) = readings(template, answer_turn(text, citation(text, "Cited", (1, [2]), (0, [0]), (1, [0]))))
    assert spans(reading) == [(0, 5, "Cited", [(1, [2, 0]), (0, [0])])]


@pytest.mark.parametrize("template", TEMPLATES)
def test_a_literal_citation_tag_in_an_answer_is_dropped(template):
    (reading,) = readings(template, answer_turn("A <co> tag that opens nothing."))
    assert (reading.content, reading.citations) == ("A  tag that opens nothing.", [])


@pytest.mark.parametrize("template", TEMPLATES)
def test_a_turn_with_calls_writes_its_first_item_as_thinking(template):
    """A chatbot turn with tool calls has no answer: its first content item is written as
    thinking, so the citations of a lone text item come back as the reasoning's, and an
    answer after the thinking item is not written at all."""
    text = "Looking up the tide."
    config = one_turn({"n": 1})
    config["messages"][1]["content"] = [{"type": "text", "text": text}]
    cited = citation(text, "the tide", (0, [0]))
    config["messages"][1]["citations"] = [cited]
    (reading,) = readings(template, config)
    span = (cited["start_index"], cited["end_index"], "the tide", [(0, [0], [])])
    assert (reading.reasoning, reading.citations) == (text, [(*span, True)])

    config["messages"][1]["content"] = [{"type": "thinking", "thinking": "Plan."}, {"type": "text", "text": text}]
    config["messages"][1]["citations"][0]["is_thinking"] = False
    (reading,) = readings(template, config)
    assert (reading.reasoning, reading.content, reading.citations) == ("Plan.", "", [])


@pytest.mark.parametrize("template", TEMPLATES)
def test_integers_of_64_bits_signed_or_not_come_back_exactly(template):
    # Whether an arguments object is written whole or member by member, as the fmt5 templates
    # do, its integers stay integers in the Jinja engine (Python's integers, of any size).
    arguments = {"n": 2**64 - 1, "m": -(2**63)}
    (reading,) = readings(template, one_turn(arguments))
    assert as_read(reading).calls[0][2] == call_arguments(arguments)
