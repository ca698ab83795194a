"""PyFilter.write_decoded over 100,000 short pieces of plain text.

Run with the module's build folder on the path, for example:
    PYTHONPATH=build/bench/src/python_module /usr/bin/python3 bench/bindings_python_bench.py
Prints the best of several runs in microseconds per call, the loop included,
next to a call that does no filtering (is_reasoning) as the floor that any
method call of the module pays.
"""
import time

import zelvan_orvale

PIECES = 100_000
RUNS = 7
WORDS = ["The", " cat", " sat", " on", " the", " mat", ",", " and", " then", " it", " slept", " for", " a", " while", ".", "\n"]


def best_per_call(make_filter, call):
    pieces = [WORDS[i % len(WORDS)] for i in range(PIECES)]
    best = float("inf")
    for _ in range(RUNS):
        f = make_filter()
        start = time.perf_counter()
        for piece in pieces:
            call(f, piece)
        best = min(best, time.perf_counter() - start)
    return best / PIECES * 1e6


def plain():
    return zelvan_orvale.PyFilter(zelvan_orvale.PyFilterOptions())


def fmt4_answer():
    f = zelvan_orvale.PyFilter.fmt4()
    f.write_decoded("<|START_RESPONSE|>")
    return f


def main():
    rows = [
        ("write_decoded, default options (plain text)", best_per_call(plain, lambda f, p: f.write_decoded(p))),
        ("write_decoded, fmt4 answer", best_per_call(fmt4_answer, lambda f, p: f.write_decoded(p))),
        ("write_decoded + read .content, plain", best_per_call(plain, lambda f, p: f.write_decoded(p).content)),
        ("is_reasoning (call floor)", best_per_call(plain, lambda f, p: f.is_reasoning())),
        ("empty Python loop body", best_per_call(plain, lambda f, p: None)),
    ]
    for name, micros in rows:
        print(f"{name:48s} {micros:6.3f} us/call")


if __name__ == "__main__":
    main()
