#!/usr/bin/env python3
"""Differential test of our Jinja engine against Python's Jinja2.

Usage: differential.py ORVALE_BINARY [--cases N] [--seed S] [--show K]

Generates N random templates from a grammar of what chat templates write
(expressions over a conversation, filters, tests, methods, loops, `set` and
namespaces, loop controls with `else`, macro defaults that name parameters,
integers beyond 64 bits), renders each with Jinja2 (in the chat-host environment of
jinja2_reference.py) and with `orvale template --engine jinja`, and reports
the cases where the two differ: other text, or one failing where the other
renders, or failures of different kinds. Exits 1 when any case differs.
The grammar leaves out what differs on purpose: sizes that exhaust Python's
memory but hit our limits, and powers whose result is complex.
"""
import argparse
import copy
import json
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jinja2_reference import FIXED_NOW, environment  # noqa: E402

CONVERSATION = {
    "messages": [
        {"role": "system", "content": "  Be brief.\n"},
        {"role": "user", "content": "Héllo, wörld! 1 2 3"},
        {"role": "assistant", "content": None, "tool_calls": [
            {"id": "c1", "type": "function", "function": {"name": "lookup", "arguments": {"q": "x", "n": 2, "deep": [1, 2.5, None, True]}}},
            {"id": "c2", "type": "function", "function": {"name": "fetch", "arguments": "{\"url\": \"a\"}"}}]},
        {"role": "tool", "content": "result: 42"},
        {"role": "assistant", "content": "<think>\nhmm\n</think>\n\nDone.", "reasoning_content": ""},
        {"role": "user", "content": [{"type": "text", "text": "look"}, {"type": "image", "url": "i.png"}]},
    ],
    "tools": [{"type": "function", "function": {"name": "lookup", "description": "Find.\nFast.",
               "parameters": {"type": "object", "properties": {"q": {"type": "string"}, "n": {"type": "integer", "enum": [1, 2]}},
                              "required": ["q"]}}}],
    "add_generation_prompt": True,
    "n": 3,
    "f": -2.5,
    "empty": "",
    "zero": 0,
    "nothing": None,
    "words": ["b", "A", "c", "a"],
    "nums": [3, -1, 2.5, 0, 7],
    "mapping": {"b": 1, "a": "x", "c": [1, 2]},
}

# Expressions of each rough type; {e}, {s}, {l}, {d}, {n} are filled recursively.
NUMBERS = ["0", "1", "-3", "2.5", "n", "f", "zero", "7 // 2", "messages|length", "{n} + {n}", "{n} - {n}", "{n} * {n}",
           "{n} / 2", "{n} // 3", "{n} % 3", "{n} ** 2", "-{n}", "{l}|length", "{s}|length", "{l}|sum", "{n}|abs",
           "{n}|round", "{n}|round(1, 'floor')", "{n}|int", "{n}|float", "{s}|count('l')", "{l}|min", "{l}|max",
           "loop_index", "{s}.find('o')", "{s}.count('a')", "{l}.index(1)", "{s}|wordcount", "'12'|int + 1",
           "'3.5'|float", "{s}|int", "{l}.pop()", "(true + 1)", "{n} + none", "{s} + {n}", "{n} / 0", "{n} // 0",
           "{n} % 0", "2 ** -1", "{n} * 1.5", "{l}|sum(attribute='n')", "{s}|string|length", "messages|length / 2",
           "0.1 + 0.2", "1e16", "1.5e-7", "{n} / 3", "(2 ** 0.5)", "-0.0", "{n}|round(2)", "1e22 + {n}",
           "{d}|length", "{s}.index('l')", "{l}|count"]
STRINGS = ["''", "'abc'", "' a b '", "'Ünï ✓'", "empty", "messages[1].content", "messages[0]['content']",
           "messages[-1].role", "message.role", "message.content", "words[0]", "'x' ~ {e}", "{s} + {s}", "{s}|upper",
           "{s}|lower", "{s}|title", "{s}|capitalize", "{s}|trim", "{s}.strip()", "{s}.lstrip('H ')", "{s}.rstrip()",
           "{s}|replace('l', 'L')", "{s}.replace('o', '0', 1)", "{s}[1:]", "{s}[::-1]", "{s}[-2]", "{s}[0]",
           "{l}|join(', ')", "{l}|join", "{e}|string", "{e}|tojson", "{e}|tojson(indent=2)", "{e}|tojson(sort_keys=true)",
           "{s}|center(9)", "{s}|indent(2)", "{s}|indent(2, first=true)", "{s}|truncate(5)", "{s}|e", "{s}|safe",
           "{s} * 2", "'%s-%d'|format({s}, 3)", "'{}:{}'.format({s}, {n})", "{s}.split(' ')[0]", "{s}.upper()",
           "{s}.title()", "{e}|default('dflt')", "{e}|d('x', true)", "missing|default('m')", "{s}.splitlines()|join('|')",
           "({s}).split('</think>')[-1].lstrip('\\n')", "tools[0].function.name", "{d}|dictsort|string", "{l}|string",
           "{s}.center(7, '*')", "{s}.zfill(5)" , "{s}.ljust(6, '.')", "'-'.join({l})", "{s}|reverse|join",
           "'%.2f'|format({n})", "'%5s|%-5s'|format({s}, {s})", "'%(a)s'|format(a={s})", "{d}|tojson(separators=(',', ':'))",
           "messages|join(',', attribute='role')", "{s}|striptags", "{s}.split(none, 1)|string", "{s}.partition(' ')|string",
           "{s}.rpartition('o')|string", "{s}.swapcase()", "{s}.isalpha()|string", "{s}.islower()|string", "{s} * {n}",
           "{s}[{n}]", "{l}[{n}]|string", "{s}|urlencode", "{d}|xmlattr", "{s}|forceescape", "'%s %s'|format({e}, {e})",
           "'{0}{1}'.format({e}, {e})", "{e}|string ~ {e}", "{e} ~ {e}", "{s}|wordcount|string", "{l}|join('-')|title",
           "strftime_now('%Y-%m-%d %H:%M %A %B %j %p %I %y %b %a %e')", "{e}|tojson(ensure_ascii=true)", "{d}|items|list|string",
           "{s}.split('\\n')|string", "{s}.strip('H!')", "{s}.split(' ', 1)|last", "dict(a={e}, b=2)|string", "{e}|map('tojson')|join",
           "{s}|first", "{s}|last", "{e}|list|string", "{n}|string|length|string", "{s}.ljust({n})",
           "messages|map(attribute='content')|select('string')|map('trim')|join('/')", "{s}|wordwrap(4)",
           "{s}|wordwrap({n}, false, '|', false)", "{e}|pprint"]
LISTS = ["[]", "[1, 2, 3]", "['a', 'B']", "words", "nums", "messages", "tools", "{l} + {l}", "{l}|sort", "{l}|sort(reverse=true)",
         "{l}|unique|list", "{l}|reverse|list", "{l}|list", "{s}|list", "{l}|batch(2)|list", "{l}|slice(2)|list",
         "messages|map(attribute='role')|list", "messages|selectattr('role', 'equalto', 'user')|list",
         "messages|rejectattr('content')|list", "messages|selectattr('tool_calls', 'defined')|list", "{l}|select|list",
         "{l}|reject('none')|list", "{l}|map('string')|list", "{l}|map('upper')|list", "{d}|list", "{d}.keys()|list",
         "{d}.values()|list", "{d}.items()|list", "{d}|items|list", "range({n})|list", "range(1, 5, 2)|list",
         "{s}.split()", "{s}.rsplit(',', 1)", "{l}[1:]", "{l}[::-1]", "{l}[:-1]", "messages[1:3]", "{l}|first|list",
         "nums|sort|list", "words|sort(case_sensitive=true)", "{l}|groupby('role')|list", "messages|groupby('role')|map(attribute='grouper')|list",
         "message.tool_calls", "messages[2].tool_calls|map(attribute='function.name')|list", "[{e}, {e}]",
         "(1, 2)", "{l}|map(attribute='function')|list", "{l}|select('string')|list", "{l}|select('number')|list"]
DICTS = ["{}", "{'a': 1, 'b': [2]}", "mapping", "messages[0]", "messages[2].tool_calls[0].function.arguments",
         "tools[0].function.parameters", "dict(x=1, y='z')", "{d}|dictsort|list", "message", "tools[0]",
         "{'k': {e}}", "messages[5].content[1]"]
ANY = ["{n}", "{s}", "{l}", "{d}", "nothing", "missing", "true", "false", "none", "undefined_name.attr", "message.missing",
       "mapping.a", "mapping['c'][0]", "{l}|first", "{l}|last", "{l}[0]", "{d}.get('a')", "{d}.get('zz', 5)",
       "{e} if {b} else {e}", "{e} if {b}", "({e})"]
BOOLS = ["true", "false", "{e} is defined", "{e} is undefined", "{e} is none", "{e} is string", "{e} is number",
         "{e} is integer", "{e} is float", "{e} is mapping", "{e} is sequence", "{e} is iterable", "{e} is callable",
         "{e} is boolean", "{e} is true", "{e} is false", "{n} is even", "{n} is odd", "{n} is divisibleby 2",
         "{e} is equalto {e}", "{e} is sameas {e}", "{s} is lower", "{s} is upper", "{e} is in {l}", "{e} in {l}",
         "{s} in {s}", "{e} not in {d}", "{e} == {e}", "{e} != {e}", "{n} < {n}", "{n} >= {n}", "{s} < {s}",
         "not {e}", "{e} and {e}", "{e} or {e}", "{s}.startswith('H')", "{s}.endswith(('!', '3'))", "{e} is not none",
         "message.role == 'user'", "{l} == {l}", "{d} == {d}", "{s}.isdigit()", "{s}.isspace()", "{e} is gt 1", "{e} is le {n}"]
# Integers at and beyond 64 bits ({i}), and what templates do with them.
BIG = ["2 ** 64", "2 ** 63", "-(2 ** 63)", "9223372036854775807", "-9223372036854775808", "18446744073709551615",
       "99999999999999999999", "3 ** 50", "0x1ffffffffffffffff", "10 ** 20", "-(10 ** 19)", "{i} + {i}", "{i} - {i}",
       "{i} * {i}", "{i} + {n}", "{i} - {n}", "{i} * {n}", "{i} // {n}", "{i} % {n}", "{i} // {i}", "{i} % {i}", "-{i}",
       "{i}|abs", "{i}|int", "({i}|string)|int", "{i} ** 2", "2 ** 62 + 2 ** 62", "{i} // 2 ** 32"]
BIG_USES = ["{i}", "{i} / {n}", "{i} / {i}", "{i}|float", "{i}|string|length", "'%d|%x|%o'|format({i}, {i}, {i})",
            "'{:,}|{:_x}|{:>30}'.format({i}, {i}, {i})", "'%.3e'|format({i})", "[{i}, {n}, {i}]|sort", "[{i}, {n}]|max",
            "[{i}, {i}]|sum", "{i} is odd", "{i} is divisibleby 3", "{i} == {i}|float", "{i} < {n}", "{i} >= {i}",
            "{i} > 1e19", "{i}|round(-3)", "{{i}: 'k'}[{i}]", "{i} in [{i}]", "{i}|tojson", "[{i}]|tojson",
            "{l}[{i}:]", "{s}[:{i}]", "{i} is integer", "{i} ~ ''", "{i} * 1.5", "{i}|round", "range({i}, {i} + 3)|list",
            "({i}, 1)|string"]


class Grammar:
    def __init__(self, rng):
        self.rng = rng

    def pick(self, table, depth):
        choices = table if depth < 3 else [c for c in table if "{" not in c] or table[:3]
        text = self.rng.choice(choices)
        for key, sub in (("{n}", NUMBERS), ("{s}", STRINGS), ("{l}", LISTS), ("{d}", DICTS), ("{e}", ANY), ("{b}", BOOLS)):
            while key in text:
                text = text.replace(key, self.pick(sub, depth + 1), 1)
        return text

    def expression(self):
        return self.pick(self.rng.choice([NUMBERS, STRINGS, LISTS, DICTS, ANY, BOOLS]), 0)

    def template(self):
        r = self.rng.random()
        e = self.expression
        b = lambda: self.pick(BOOLS, 1)
        if r < 0.45:
            body = "{{ " + e() + " }}"
        elif r < 0.6:
            body = "{% if " + b() + " %}yes{% elif " + b() + " %}elif{% else %}no{% endif %}"
        elif r < 0.75:
            body = ("{% for item in " + self.pick(LISTS + ["messages", "mapping", "mapping.items()", "'ab'"], 1) + " %}"
                    "{{ loop.index }}:{{ item }}{% if not loop.last %},{% endif %}{% else %}none{% endfor %}")
        elif r < 0.85:
            body = ("{% set ns = namespace(x=" + e() + ", c=0) %}{% for message in messages %}"
                    "{% if " + b() + " %}{% set ns.c = ns.c + 1 %}{% set ns.x = " + e() + " %}{% endif %}{% endfor %}"
                    "{{ ns.c }}|{{ ns.x }}")
        elif r < 0.93:
            body = "{% for message in messages %}[{{ " + e() + " }}]{% endfor %}"
        elif r < 0.95:
            body = "{% set v = " + e() + " %}{{ v }}|{{ v|tojson }}"
        elif r < 0.97:
            body = self.rng.choice([self.loop_with_controls, self.macro_defaults, self.big_integers])()
        else:
            body = self.rng.choice([
                "{% macro m(a, b=2) %}{{ a }}-{{ b }}-{{ varargs }}-{{ kwargs }}{% endmacro %}{{ m(" + e() + ") }}|{{ m(" + e() + ", b=" + e() + ") }}|{{ m(1, 2, 3, x=" + e() + ") }}",
                "{% macro w(t) %}<{{ caller(t) }}>{% endmacro %}{% call(x) w(" + e() + ") %}{{ x }}/{{ " + e() + " }}{% endcall %}",
                "{% for x in " + self.pick(LISTS, 1) + " %}{{ loop.index0 }}{{ loop.revindex }}{{ loop.first }}{{ loop.length }}{{ loop.cycle('a', 'b') }}"
                "{{ loop.previtem }}{{ loop.nextitem }}{% if loop.changed(x) %}c{% endif %};{% endfor %}",
                "{% filter upper %}{{ " + e() + " }}{% endfilter %}",
                "{% set b %}{{ " + e() + " }}{% endset %}{{ b|length }}:{{ b }}",
                "{% for k, v in " + self.pick(DICTS, 1) + "|dictsort if v %}{{ k }}={{ v }};{% else %}-{% endfor %}",
                "a\n  {%- if " + b() + " -%}\n x \n{%+ endif %} b\n{% if " + b() + " %}\n  c\n{% endif %}\nd",
                "{% for x in " + self.pick(LISTS, 1) + " %}{% if loop.index > 2 %}{% break %}{% endif %}{% if x is none %}{% continue %}{% endif %}{{ x }},{% endfor %}",
                "{% set a, b = " + self.pick(LISTS, 1) + " %}{{ a }}|{{ b }}",
                "{% with x = " + e() + " %}{{ x }}{% endwith %}{{ x }}",
                "{% for m in [messages[2], {'children': [{'children': []}]}] recursive %}[{{ loop.depth }}:{{ loop.depth0 }}"
                "{% if m.children is defined %}{{ loop(m.children) }}{% endif %}]{% endfor %}",
                "{% raw %}{{ " + e() + " }}{% endraw %}|{# c #}{{- " + e() + " -}}  {#- c -#}  |{{ " + e() + " }}",
                "{% macro a(x) %}({{ x }}){% endmacro %}{% macro b(y) %}{{ a(y) ~ a(" + e() + ") }}{% endmacro %}{{ b(" + e() + ") }}",
                "{{ " + e() + " if " + b() + " }}|{{ " + e() + " if not " + b() + " else " + e() + " }}",
                "{% set ns = namespace(items=[]) %}{% for m in messages %}{% set ns.items = ns.items + [m.role] %}{% endfor %}{{ ns.items|join(',') }}|{{ " + e() + " }}",
                "{% for m in messages %}{% if loop.first %}F{% endif %}{{ loop.cycle('<', '>') }}{{ m.role[:1] }}{% if loop.changed(m.role) %}*{% endif %}{% endfor %}",
                "{%- for k in " + self.pick(DICTS, 1) + " -%}\n  {{ k }}\n{%- endfor %}\n{{ " + e() + " }}",
                "{% autoescape " + b() + " %}{{ " + e() + " }}|{{ " + e() + " ~ " + e() + " }}|{% set c %}<{{ " + e() + " }}>{% endset %}{{ c }}"
                "|{{ [" + e() + ", " + e() + "]|join('&') }}|{{ " + e() + "|replace('a', '<') }}{% endautoescape %}",
                "{% macro q(a) %}<{{ a }}>{% endmacro %}{% autoescape true %}{% macro r(a) %}<{{ a }}>{% endmacro %}"
                "{{ q(" + e() + ") }}|{{ r(" + e() + ") }}|{{ q(" + e() + ") ~ " + e() + " }}{% endautoescape %}{{ r(" + e() + ") ~ '<' }}",
            ])
        return body

    def loop_with_controls(self):
        """break and continue under a condition, in a plain, filtered or
        recursive loop, with an else that reads outer names and, nested, the
        outer loop."""
        control = self.rng.choice(["break", "continue"])
        condition = self.rng.choice(["loop.index > 1", "item is none", "item is string", "loop.last", "true", "false",
                                     "not loop.first", "item == " + self.expression(), self.pick(BOOLS, 1)])
        head = "item in " + self.pick(LISTS, 1) + self.rng.choice(["", " if item", " if item is not string", " recursive"])
        inner = ("{% for " + head + " %}{% set seen = item %}{% if " + condition + " %}<{{ item }}>{% " + control +
                 " %}{% endif %}[{{ item }}]{% else %}else:{{ item }}:{{ seen is defined }}:{{ loop is defined }}")
        if self.rng.random() < 0.5:
            return "{% set item = 'outer' %}" + inner + "{% endfor %}|{{ item }}"
        return ("{% for o in [1, 2, 3] %}" + inner + ":{{ loop.index }}{% if " + self.pick(BOOLS, 1) + " %}{% " +
                self.rng.choice(["break", "continue"]) + " %}{% endif %}{% endfor %}({{ o }}){% else %}empty{% endfor %}")

    def macro_defaults(self):
        """Defaults that name parameters (their own, earlier or later ones) or
        outer variables, with calls that leave some parameters out."""
        params = self.rng.sample(["x", "a", "b", "n", "f", "messages"], self.rng.randint(1, 4))
        names = params + ["x", "a", "n", "words"]
        declared = []
        for p in params:
            kind = self.rng.random()
            if kind < 0.15:
                declared.append(p)
            elif kind < 0.6:
                declared.append(p + "=" + self.rng.choice(names))
            elif kind < 0.8:
                declared.append(p + "=" + self.rng.choice(names) + self.rng.choice(["|default('d')", " is defined", " ~ '!'", "|length"]))
            else:
                declared.append(p + "=" + self.expression())
        body = "|".join("{{ " + p + " }}" for p in params)
        calls = ["m()", "m(" + self.expression() + ")", "m(" + self.rng.choice(params) + "=" + self.expression() + ")",
                 "m(1, " + self.rng.choice(params) + "=2)"]
        return ("{% set a = 'outer-a' %}{% macro m(" + ", ".join(declared) + ") %}[" + body + "]{% endmacro %}" +
                "".join("{{ " + c + " }}" for c in self.rng.sample(calls, 2)))

    def big_integers(self):
        return "|".join("{{ " + self.pick_big(BIG_USES) + " }}" for _ in range(3))

    def pick_big(self, table):
        text = self.pick(table, 1)
        while "{i}" in text:
            text = text.replace("{i}", self.pick_big(BIG) if self.rng.random() < 0.5 else self.rng.choice(BIG[:11]), 1)
        return text


def ours(binary, source, variables_path):
    with tempfile.NamedTemporaryFile("w", suffix=".jinja", delete=False, encoding="utf-8") as f:
        f.write(source)
    try:
        p = subprocess.run([binary, "template", "--engine", "jinja", "--now", FIXED_NOW.isoformat(), f.name, variables_path],
                           capture_output=True, timeout=20)
    except subprocess.TimeoutExpired:
        return {"ok": False, "type": "Timeout", "message": "no result within 20 s"}
    finally:
        os.unlink(f.name)
    if p.returncode == 0:
        return {"ok": True, "text": p.stdout.decode("utf-8", "replace")}
    err = p.stderr.decode("utf-8", "replace")
    kind = err.split(": ")[2] if err.count(": ") >= 2 else err
    return {"ok": False, "type": kind.strip(), "message": err.strip()}


def theirs(env, source):
    try:
        # a fresh copy: templates may change the variables (`pop`, `append`)
        return {"ok": True, "text": env.from_string(source).render(**copy.deepcopy(CONVERSATION))}
    except Exception as e:  # every failure is a result to compare
        return {"ok": False, "type": type(e).__name__, "message": str(e)}


SAME_KIND = {"SyntaxError": "TemplateSyntaxError",
             "FilterArgumentError": "TemplateRuntimeError", "RecursionError": "ResourceLimitError"}


def agree(a, b):
    if a["ok"] != b["ok"]:
        return False
    if a["ok"]:
        return a["text"] == b["text"]
    return SAME_KIND.get(a["type"], a["type"]) == b["type"]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("binary")
    ap.add_argument("--cases", type=int, default=500)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--show", type=int, default=30, help="print at most this many differing cases")
    args = ap.parse_args()
    rng = random.Random(args.seed)
    grammar = Grammar(rng)
    env = environment()
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False, encoding="utf-8") as f:
        json.dump(CONVERSATION, f)
        variables_path = f.name
    differing = 0
    try:
        for i in range(args.cases):
            source = grammar.template()
            expected, got = theirs(env, source), ours(args.binary, source, variables_path)
            if agree(expected, got):
                continue
            differing += 1
            if differing <= args.show:
                print(f"--- case {i}: {source}\n    Jinja2: {json.dumps(expected, ensure_ascii=False)[:400]}\n"
                      f"    ours:   {json.dumps(got, ensure_ascii=False)[:400]}")
    finally:
        os.unlink(variables_path)
    print(f"{differing} of {args.cases} cases differ (seed {args.seed})")
    sys.exit(1 if differing else 0)


if __name__ == "__main__":
    main()
