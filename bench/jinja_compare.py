#!/usr/bin/env python3
"""Mean render time per chat template: our engine against Python's Jinja2.

Usage: jinja_compare.py ORVALE_BINARY CONFORMANCE_DIR [--baseline ORVALE_BINARY] [--iterations N] [--repeat R]
                        [--only SUBSTRING] [--rows FILE]

For every (template, context) pair of the conformance corpus that renders
without error, both engines render the same template with the same variables
N times in this one run:
  - ours through `orvale template --engine jinja --bench N` (it reports the
    mean parse and render times; render includes turning the JSON variables
    into engine values), hot: what N iterations take after N others,
  - Jinja2 through timeit on an already compiled template (compile excluded),
    in the environment chat hosts use.
With --baseline, a second build of ours (an earlier version) is timed the
same way, pair by pair in the same run, so the two compare under the same
load. Both sides measure the CPU time of the rendering thread, and each
measurement is repeated R times keeping the fastest, so that other work on a
busy machine disturbs the comparison as little as possible.
It prints, for each build of ours, the mean render time over all pairs, the
ratio of the means to Jinja2's, the geometric mean of the per-pair ratios and
the lowest, and the parse time of the templates: their geometric mean and the
slowest per byte.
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


def bench_run(binary, template, variables, iterations, repeat):
    """The fastest mean (parse, render) times of `repeat` runs of `iterations` each."""
    cmd = [binary, "template", "--engine", "jinja", "--now", NOW.isoformat(), "--bench", str(iterations), template, variables]
    best = None
    for _ in range(repeat):
        err = subprocess.run(cmd, capture_output=True).stderr.decode()
        times = dict(re.findall(r"^(parse_us|render_us) ([0-9.]+)$", err, re.M))
        run = (float(times["parse_us"]), float(times["render_us"]))
        best = run if best is None else (min(best[0], run[0]), min(best[1], run[1]))
    return best


def ours(binary, template, variables, iterations, repeat):
    """Hot parse and render times: each run of the tool is a new process, whose
    first parses and renders also warm its caches and storage, so the times
    are taken as those of 2N iterations less those of N (what the second N
    took), as Jinja2's are of a compiled template rendered again and again."""
    once = bench_run(binary, template, variables, iterations, repeat)
    twice = bench_run(binary, template, variables, 2 * iterations, repeat)
    return tuple(max(2 * b - a, 0.01) for a, b in zip(once, twice))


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


def summary(label, rows, column, sizes):
    """The figures of one build of ours: `column` indexes its (render, parse) times in `rows`."""
    python_mean = sum(r[2] for r in rows) / len(rows)
    ours_mean = sum(r[column] for r in rows) / len(rows)
    geo = math.exp(sum(math.log(r[2] / r[column]) for r in rows) / len(rows))
    slowest = min(rows, key=lambda r: r[2] / r[column])
    # A template parses once per pair: its parse time is the fastest of them.
    parse = {}
    for r in rows:
        parse[r[0]] = min(parse.get(r[0], r[column + 1]), r[column + 1])
    parse_geo = math.exp(sum(math.log(us) for us in parse.values()) / len(parse))
    worst = max(parse, key=lambda name: parse[name] / sizes[name])
    print(f"{label}: mean render {ours_mean:.2f} us -> {python_mean / ours_mean:.1f}x Jinja2; "
          f"geometric mean of per-pair speedups {geo:.1f}x, lowest {slowest[2] / slowest[column]:.1f}x ({slowest[0]} / {slowest[1]})")
    print(f"{label}: parse of {len(parse)} templates: geometric mean {parse_geo:.1f} us, mean {sum(parse.values()) / len(parse):.1f} us, "
          f"slowest per byte {parse[worst] * 1000 / sizes[worst]:.1f} ns/byte ({worst}, {sizes[worst]} bytes)")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("binary")
    ap.add_argument("conformance_dir")
    ap.add_argument("--baseline", help="an earlier build of ours, timed pair by pair in the same run")
    ap.add_argument("--iterations", type=int, default=200)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--only", default="")
    ap.add_argument("--rows", help="also write one line per pair to this file")
    args = ap.parse_args()
    env = host_environment()
    rows = []
    sizes = {}
    for name, template, variables in corpus_pairs(args.conformance_dir):
        if args.only not in name:
            continue
        python_us = theirs(env, template, variables, args.iterations, args.repeat)
        if python_us is None:
            continue
        sizes[name] = os.path.getsize(template)
        parse_us, render_us = ours(args.binary, template, variables, args.iterations, args.repeat)
        row = (name, os.path.basename(variables)[:-5], python_us, render_us, parse_us)
        if args.baseline:
            base_parse_us, base_render_us = ours(args.baseline, template, variables, args.iterations, args.repeat)
            row += (base_render_us, base_parse_us)
        rows.append(row)
    if not rows:
        sys.exit("no pairs")
    print(f"jinja2 {jinja2.__version__}, {len(rows)} rendering pairs, {args.iterations} renders each, best of {args.repeat}")
    print(f"Jinja2: mean render {sum(r[2] for r in rows) / len(rows):.1f} us")
    summary("ours", rows, 3, sizes)
    if args.baseline:
        summary("baseline", rows, 5, sizes)
    if args.rows:
        with open(args.rows, "w", encoding="utf-8") as f:
            for r in sorted(rows, key=lambda r: r[2] / r[3]):
                base = f"  baseline {r[5]:7.2f} us ({r[2] / r[5]:5.1f}x)" if args.baseline else ""
                f.write(f"{r[2] / r[3]:6.1f}x  jinja2 {r[2]:8.1f} us  ours {r[3]:7.2f} us{base}  {r[0]} / {r[1]}\n")


if __name__ == "__main__":
    main()
