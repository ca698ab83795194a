#!/usr/bin/env python3
"""Mean render time per chat template: our engine against Python's Jinja2.

Usage: jinja_compare.py ORVALE_BINARY CONFORMANCE_DIR [--iterations N] [--repeat R] [--only SUBSTRING]

For every (template, context) pair of the conformance corpus that renders
without error, both engines render the same template with the same variables
N times in this one run:
  - ours through `orvale template --engine jinja --bench N` (it reports the
    mean parse and render times; render includes turning the JSON variables
    into engine values),
  - Jinja2 through timeit on an already compiled template (compile excluded),
    in the environment chat hosts use.
Both sides measure the CPU time of the rendering thread, and each
measurement is repeated R times keeping the fastest, so that other work on a
busy machine disturbs the comparison as little as possible.
It prints the mean render time of each engine over all pairs, the ratio of
the means, the geometric mean of the per-pair ratios, and the mean parse time.
"""
import argparse
import json
import math
import os
import re
import subprocess
import sys
import time
import timeit

import jinja2

# The chat-host environment the engine's own tests compare with.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "jinja"))
from jinja2_reference import FIXED_NOW as NOW, environment as host_environment  # noqa: E402


def corpus_pairs(root):
    templates = os.path.join(root, "chat_templates")
    contexts = os.path.join(root, "contexts")
    generic = sorted(f[:-5] for f in os.listdir(contexts) if f.endswith(".json"))
    for name in sorted(f[:-6] for f in os.listdir(templates) if f.endswith(".jinja")):
        paths = [os.path.join(contexts, c + ".json") for c in generic]
        own = os.path.join(contexts, "specific", name)
        if os.path.isdir(own):
            paths += [os.path.join(own, f) for f in sorted(os.listdir(own)) if f.endswith(".json")]
        for path in paths:
            yield name, os.path.join(templates, name + ".jinja"), path


def ours(binary, template, variables, iterations, repeat):
    cmd = [binary, "template", "--engine", "jinja", "--now", NOW.isoformat(), "--bench", str(iterations), template, variables]
    best = None
    for _ in range(repeat):
        err = subprocess.run(cmd, capture_output=True).stderr.decode()
        times = dict(re.findall(r"^(parse_us|render_us) ([0-9.]+)$", err, re.M))
        run = (float(times["parse_us"]), float(times["render_us"]))
        best = run if best is None else (min(best[0], run[0]), min(best[1], run[1]))
    return best


def theirs(env, template, variables, iterations, repeat):
    with open(template, encoding="utf-8", newline="") as f:
        compiled = env.from_string(f.read())
    with open(variables, encoding="utf-8") as f:
        context = json.load(f)
    try:
        compiled.render(**context)
    except Exception:
        return None
    runs = timeit.repeat(lambda: compiled.render(**context), number=iterations, repeat=repeat, timer=time.thread_time)
    return min(runs) / iterations * 1e6


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("binary")
    ap.add_argument("conformance_dir")
    ap.add_argument("--iterations", type=int, default=200)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--only", default="")
    ap.add_argument("--rows", help="also write one line per pair to this file")
    args = ap.parse_args()
    env = host_environment()
    rows = []
    for name, template, variables in corpus_pairs(args.conformance_dir):
        if args.only not in name:
            continue
        python_us = theirs(env, template, variables, args.iterations, args.repeat)
        if python_us is None:
            continue
        parse_us, render_us = ours(args.binary, template, variables, args.iterations, args.repeat)
        rows.append((name, os.path.basename(variables)[:-5], python_us, render_us, parse_us))
    if not rows:
        sys.exit("no pairs")
    python_mean = sum(r[2] for r in rows) / len(rows)
    ours_mean = sum(r[3] for r in rows) / len(rows)
    parse_mean = sum(r[4] for r in rows) / len(rows)
    geo = math.exp(sum(math.log(r[2] / r[3]) for r in rows) / len(rows))
    slowest = min(rows, key=lambda r: r[2] / r[3])
    print(f"jinja2 {jinja2.__version__}, {len(rows)} rendering pairs, {args.iterations} renders each, best of {args.repeat}")
    print(f"mean render: Jinja2 {python_mean:.1f} us, ours {ours_mean:.1f} us -> {python_mean / ours_mean:.1f}x faster")
    print(f"geometric mean of per-pair speedups: {geo:.1f}x; lowest: {slowest[2] / slowest[3]:.1f}x ({slowest[0]} / {slowest[1]})")
    print(f"mean parse (ours): {parse_mean:.1f} us")
    if args.rows:
        with open(args.rows, "w", encoding="utf-8") as f:
            for name, context, python_us, render_us, parse_us in sorted(rows, key=lambda r: r[2] / r[3]):
                f.write(f"{python_us / render_us:6.1f}x  jinja2 {python_us:8.1f} us  ours {render_us:7.2f} us  {name} / {context}\n")


if __name__ == "__main__":
    main()
