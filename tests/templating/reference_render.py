#!/usr/bin/python3
"""Renders a prompt template with the reference engines: Python's Jinja2 or Ruby's Liquid.

The Jinja environment is the library's: trim_blocks and lstrip_blocks on, no autoescape, the
final newline of the template dropped, Jinja2's lenient Undefined, and a `tojson` that writes
the house JSON style (house_json.py: compact, one space after each "," and ":" outside
strings, keys in their order, non-ASCII as it is, floats spelled as the library spells them)
and takes no arguments. `host_tojson` is the tojson of chat hosts instead, which our Jinja
engine has built in (`orvale template`): the same but for floats, spelled as Python does. Liquid runs through Ruby's gem in lax
mode (tests/liquid/reference_render.rb), failing on render errors as the library does.

    reference_render.py [--engine jinja|liquid] TEMPLATE VARS.json

TEMPLATE is a template file or the name of a built-in template (fmt3-v1, fmt4-liquid, ...),
which is assembled from src/templating/templates as the build embeds it. The engine defaults
to Liquid for .liquid files and built-ins named *-liquid, to Jinja otherwise.
"""
import argparse
import json
import pathlib
import re
import subprocess
import sys

import jinja2

import house_json
from house_json import HouseJSONError

ROOT = pathlib.Path(__file__).resolve().parents[2]
TEMPLATES_DIR = ROOT / "src" / "templating" / "templates"
LIQUID_REFERENCE = ROOT / "tests" / "liquid" / "reference_render.rb"


def builtin_manifest():
    """The built-in templates in manifest order: name -> list of fragment files. Reads the
    manifest's set() commands: single values may be used as ${NAME} in later ones."""
    text = re.sub(r"#[^\n]*", "", (TEMPLATES_DIR / "templates.cmake").read_text())
    values = {}

    def expand(value):
        return re.sub(r"\$\{(\w+)\}", lambda m: values[m.group(1)], value)

    for name, body in re.findall(r"set\(\s*(\w+)\s+(.*?)\)", text, re.S):
        items = [expand(v) for v in re.findall(r'"([^"]*)"', body)]
        values[name] = items[0] if len(items) == 1 else items
    entries = (e.split("=", 1) for e in values["ORVALE_BUILTIN_TEMPLATES"])
    return {name: files.split("+") for name, files in entries}


def builtin_text(name):
    """A built-in template's text: its fragments concatenated, byte for byte."""
    files = builtin_manifest()[name]
    return b"".join((TEMPLATES_DIR / f).read_bytes() for f in files).decode("utf-8")


def builtin_engine(name):
    return "liquid" if name.endswith("-liquid") else "jinja"


def _undefined_as_null(value):
    if isinstance(value, jinja2.Undefined):
        return None
    raise HouseJSONError(f"cannot serialize to JSON: {type(value).__name__}")


def house_tojson(value):
    """tojson in the house style; undefined values become null at any depth."""
    return house_json.dumps(value, default=_undefined_as_null)


def host_tojson(value):
    """tojson as chat hosts have it: json.dumps, non-ASCII as it is; undefined values null."""
    return json.dumps(value, ensure_ascii=False, allow_nan=False, default=_undefined_as_null)


def jinja_environment(tojson=house_tojson):
    env = jinja2.Environment(trim_blocks=True, lstrip_blocks=True, keep_trailing_newline=False,
                             autoescape=False)
    env.filters["tojson"] = tojson
    return env


def render_jinja(template_text, variables, tojson=house_tojson):
    return jinja_environment(tojson).from_string(template_text).render(**variables)


class LiquidError(RuntimeError):
    pass


def render_liquid_batch(cases):
    """Renders [(template_text, variables), ...] in one Ruby process; a failed case gives a
    LiquidError in its place."""
    request = [{"template": t, "data": v, "strict": False} for t, v in cases]
    done = subprocess.run(["ruby", str(LIQUID_REFERENCE)], input=json.dumps(request),
                          capture_output=True, text=True, check=True)
    return [r["output"] if "output" in r else LiquidError(r["error"])
            for r in json.loads(done.stdout)]


def render_liquid(template_text, variables):
    result = render_liquid_batch([(template_text, variables)])[0]
    if isinstance(result, LiquidError):
        raise result
    return result


def render(engine, template_text, variables):
    if engine == "jinja":
        return render_jinja(template_text, variables)
    return render_liquid(template_text, variables)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--engine", choices=["jinja", "liquid"])
    parser.add_argument("template")
    parser.add_argument("variables")
    args = parser.parse_args()
    if args.template in builtin_manifest():
        text = builtin_text(args.template)
        engine = args.engine or builtin_engine(args.template)
    else:
        path = pathlib.Path(args.template)
        text = path.read_text()
        engine = args.engine or ("liquid" if path.suffix == ".liquid" else "jinja")
    with open(args.variables, encoding="utf-8") as f:
        variables = json.load(f)
    try:
        sys.stdout.write(render(engine, text, variables))
    except (jinja2.TemplateError, LiquidError, HouseJSONError, TypeError) as e:
        print(f"reference_render: {type(e).__name__}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
