#!/usr/bin/env python3
"""Runs the shared Liquid conformance check against `orvale` and passes when
every case agrees with the reference, except cases the reference itself could
not run (its result is marked "unsupported", such as an error mode that
Liquid 5.4 does not have). Usage: run_conformance.py CONFORMANCE_DIR ORVALE"""
import json
import os
import re
import subprocess
import sys


def unsupported_cases(conformance_dir):
    liquid = os.path.join(conformance_dir, "liquid")
    names = set()
    with open(os.path.join(liquid, "golden-liquid", "expected-ruby-5.4.0.json"), encoding="utf-8") as f:
        names |= {"golden: " + e["name"] for e in json.load(f) if e.get("unsupported")}
    with open(os.path.join(liquid, "oracle_examples.ruby-liquid-5.4.0.json"), encoding="utf-8") as f:
        names |= {"example: " + e["name"] for e in json.load(f) if e.get("unsupported")}
    return names


def main():
    conformance_dir, cli = sys.argv[1], sys.argv[2]
    proc = subprocess.run([sys.executable, os.path.join(conformance_dir, "check_liquid.py"), cli, "--show", "100000"],
                          capture_output=True, text=True)
    print(proc.stdout, end="")
    summary = re.search(r"(\d+) passed, (\d+) failed", proc.stdout)
    if not summary:
        print(proc.stderr, file=sys.stderr)
        return 1
    failed = [line for line in proc.stdout.splitlines() if line.startswith(("golden: ", "example: "))]
    unexplained = [name for name in failed if name not in unsupported_cases(conformance_dir)]
    for name in unexplained:
        print("FAILED", name)
    return 1 if unexplained else 0


if __name__ == "__main__":
    sys.exit(main())
