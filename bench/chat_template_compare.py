#!/usr/bin/env python3
"""ChatTemplate from Python against Jinja2, as a server calls them.

Usage: PYTHONPATH=BUILD/src/python_module chat_template_compare.py CONFORMANCE_DIR
           [--iterations N] [--compile-iterations M] [--repeat R] [--only SUBSTRING] [--rows FILE]

For every (template, context) pair of the conformance corpus that Jinja2
renders, in this one run:
  - render: `ChatTemplate.render(**variables)` against Jinja2's
    `Template.render(**variables)` on a template parsed (compiled) once, the
    variables handed over on every call;
  - of our render, the part spent taking the variables from Python: the
    same call on a template that names the same variables (those whose
    names the source holds) and prints nothing, so that the same values are
    converted (the call itself included);
  - parse + render: `ChatTemplate(source).render(**variables)` against
    `env.from_string(source).render(**variables)`.
Every measurement is CPU time of this thread, best of R runs. It prints the
mean times, the ratio of the means and the geometric mean of the per-pair
ratios for render and for parse + render, and the lowest pair.
"""
import argparse
import json
import math
import os
import re
import sys
import time
import timeit

import jinja2

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "jinja"))
from jinja2_reference import FIXED_NOW as NOW, environment as host_environment  # noqa: E402
from jinja_compare import corpus_pairs  # noqa: E402

from zelvan_orvale import ChatTemplate  # noqa: E402


def best_us(call, iterations, repeat):
    """Best mean CPU time of `call`, in microseconds."""
    return min(timeit.repeat(call, number=iterations, repeat=repeat, timer=time.thread_time)) / iterations * 1e6


def measure(env, template_path, variables_path, args):
    with open(template_path, encoding="utf-8", newline="") as f:
        source = f.read()
    with open(variables_path, encoding="utf-8") as f:
        variables = json.load(f)
    theirs = env.from_string(source)
    try:
        expected = theirs.render(**variables)
    except Exception:
        return None
    ours = ChatTemplate(source, now=NOW)
    if ours.render(**variables) != expected:
        sys.exit(f"{template_path} with {variables_path}: our text differs from Jinja2's")
    named = [name for name in variables if re.search(rf"\b{re.escape(name)}\b", source)]
    probe = ChatTemplate("{% if false %}" + "".join(f"{{{{ {name} }}}}" for name in named) + "{% endif %}")
    n, m, r = args.iterations, args.compile_iterations, args.repeat
    return {
        "jinja2_render": best_us(lambda: theirs.render(**variables), n, r),
        "render": best_us(lambda: ours.render(**variables), n, r),
        "conversion": best_us(lambda: probe.render(**variables), n, r),
        "jinja2_compile_render": best_us(lambda: env.from_string(source).render(**variables), m, r),
        "parse_render": best_us(lambda: ChatTemplate(source, now=NOW).render(**variables), m, r),
    }


def mean(rows, key):
    return sum(row[key] for row in rows) / len(rows)


def geometric_mean_ratio(rows, slow, fast):
    return math.exp(sum(math.log(row[slow] / row[fast]) for row in rows) / len(rows))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("conformance_dir")
    ap.add_argument("--only", default="", help="only the pairs whose template name holds this")
    ap.add_argument("--rows", help="also write one line per pair to this file")
    ap.add_argument("--iterations", type=int, default=300)
    ap.add_argument("--compile-iterations", type=int, default=5)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    env = host_environment()
    measured = ((name, variables, measure(env, template, variables, args))
                for name, template, variables in corpus_pairs(args.conformance_dir) if args.only in name)
    rows = [dict(row, pair=f"{name} / {os.path.basename(variables)[:-5]}") for name, variables, row in measured if row]
    if not rows:
        sys.exit("no pairs")
    render, conversion = mean(rows, "render"), mean(rows, "conversion")
    slowest = min(rows, key=lambda row: row["jinja2_render"] / row["render"])
    print(f"jinja2 {jinja2.__version__}, {len(rows)} rendering pairs, best of {args.repeat}")
    print(f"render: Jinja2 {mean(rows, 'jinja2_render'):.1f} us, ChatTemplate {render:.2f} us "
          f"(taking the variables from Python {conversion:.2f} us, the rest {render - conversion:.2f} us)")
    print(f"  ratio of means {mean(rows, 'jinja2_render') / render:.1f}x, "
          f"geometric mean {geometric_mean_ratio(rows, 'jinja2_render', 'render'):.1f}x, "
          f"lowest {slowest['jinja2_render'] / slowest['render']:.1f}x ({slowest['pair']})")
    print(f"parse + render: Jinja2 {mean(rows, 'jinja2_compile_render'):.0f} us, "
          f"ChatTemplate {mean(rows, 'parse_render'):.1f} us")
    print(f"  ratio of means {mean(rows, 'jinja2_compile_render') / mean(rows, 'parse_render'):.0f}x, "
          f"geometric mean {geometric_mean_ratio(rows, 'jinja2_compile_render', 'parse_render'):.0f}x")
    if args.rows:
        with open(args.rows, "w", encoding="utf-8") as f:
            for row in sorted(rows, key=lambda row: row["jinja2_render"] / row["render"]):
                f.write(f"{row['jinja2_render'] / row['render']:6.1f}x  jinja2 {row['jinja2_render']:8.1f} us  "
                        f"ours {row['render']:7.2f} us (conversion {row['conversion']:6.2f})  "
                        f"parse+render {row['jinja2_compile_render'] / row['parse_render']:5.0f}x  {row['pair']}\n")


if __name__ == "__main__":
    main()
