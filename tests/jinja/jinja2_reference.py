#!/usr/bin/env python3
"""Renders test cases with Python's Jinja2, the reference for our engine.

Reads {"cases": [{"template": str, "variables": object}, ...]} on standard
input and writes one result per case on standard output, as a JSON list:
{"ok": true, "text": str} or {"ok": false, "type": exception name, "message": str}.

The environment is the one chat hosts build: sandboxed, trim_blocks,
lstrip_blocks, no trailing newline, loop controls and `do`, a `generation`
block that renders its body, raise_exception, strftime_now at a fixed
instant, and tojson as json.dumps with its keyword arguments.
"""
import datetime
import json
import sys

from jinja2 import nodes
from jinja2.exceptions import TemplateError
from jinja2.ext import Extension
from jinja2.sandbox import SandboxedEnvironment

FIXED_NOW = datetime.datetime(2025, 1, 15, 9, 30, 0)


class Generation(Extension):
    tags = {"generation"}

    def parse(self, parser):
        line = next(parser.stream).lineno
        body = parser.parse_statements(("name:endgeneration",), drop_needle=True)
        return nodes.CallBlock(self.call_method("_render"), [], [], body).set_lineno(line)

    def _render(self, caller):
        return caller()


def raise_exception(message):
    raise TemplateError(message)


def tojson(value, ensure_ascii=False, indent=None, separators=None, sort_keys=False):
    return json.dumps(value, ensure_ascii=ensure_ascii, indent=indent, separators=separators, sort_keys=sort_keys)


def environment(generation=Generation):
    """The chat hosts' environment; `generation` is the extension of the generation block."""
    env = SandboxedEnvironment(trim_blocks=True, lstrip_blocks=True, keep_trailing_newline=False,
                               extensions=["jinja2.ext.loopcontrols", "jinja2.ext.do", generation])
    env.filters["tojson"] = tojson
    env.globals["raise_exception"] = raise_exception
    env.globals["strftime_now"] = FIXED_NOW.strftime
    return env


def render(env, case):
    try:
        return {"ok": True, "text": env.from_string(case["template"]).render(**case["variables"])}
    except Exception as e:  # every failure is a result to compare
        return {"ok": False, "type": type(e).__name__, "message": str(e)}


def main():
    env = environment()
    cases = json.load(sys.stdin)["cases"]
    json.dump([render(env, c) for c in cases], sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
