#!/usr/bin/env python3
"""Times our Liquid engine (`orvale template --bench N`) and Ruby's Liquid on the
same templates and data, in one run, and prints the mean parse and render
times of both and the render speed-up.
Usage: liquid_vs_reference.py ORVALE [ITERATIONS]"""
import json
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def ours(cli, template_path, data_path, iterations):
    proc = subprocess.run([cli, "template", "--engine", "liquid", "--bench", str(iterations), template_path, data_path],
                          capture_output=True, text=True, check=True)
    times = dict(re.findall(r"(\w+_us) ([0-9.e+-]+)", proc.stderr))
    return float(times["parse_us"]), float(times["render_us"]), proc.stdout


def reference(template_path, data_path, iterations):
    proc = subprocess.run(["ruby", os.path.join(HERE, "liquid_reference_bench.rb"), template_path, data_path, str(iterations)],
                          capture_output=True, text=True, check=True)
    result = json.loads(proc.stdout)
    return result["parse_us"], result["render_us"]


def main():
    cli = sys.argv[1]
    iterations = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    with open(os.path.join(HERE, "liquid_cases.json"), encoding="utf-8") as f:
        cases = json.load(f)
    print(f"{'case':<10} {'ours parse':>12} {'ours render':>12} {'ruby parse':>12} {'ruby render':>12} {'render x':>9}")
    with tempfile.TemporaryDirectory() as workdir:
        for case in cases:
            template_path = os.path.join(workdir, "template.liquid")
            data_path = os.path.join(workdir, "data.json")
            with open(template_path, "w", encoding="utf-8", newline="") as f:
                f.write(case["template"])
            with open(data_path, "w", encoding="utf-8") as f:
                json.dump(case["data"], f)
            our_parse, our_render, _ = ours(cli, template_path, data_path, iterations)
            ruby_parse, ruby_render = reference(template_path, data_path, iterations)
            print(f"{case['name']:<10} {our_parse:>10.1f}us {our_render:>10.1f}us {ruby_parse:>10.1f}us {ruby_render:>10.1f}us "
                  f"{ruby_render / our_render:>8.1f}x")


if __name__ == "__main__":
    main()
