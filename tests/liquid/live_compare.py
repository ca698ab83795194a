#!/usr/bin/env python3
"""Renders small templates with our engine (through `orvale template`) and with
Ruby's Liquid (reference_render.rb) and compares them: the same text, or the
same error message. Usage: live_compare.py ORVALE CASES.json"""
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def reference(cases):
    proc = subprocess.run(["ruby", os.path.join(HERE, "reference_render.rb")], input=json.dumps(cases),
                          capture_output=True, text=True, env=dict(os.environ, TZ="UTC"), check=True)
    return json.loads(proc.stdout)


def ours(cli, case, workdir):
    template_path = os.path.join(workdir, "template.liquid")
    data_path = os.path.join(workdir, "data.json")
    with open(template_path, "w", encoding="utf-8", newline="") as f:
        f.write(case["template"])
    with open(data_path, "w", encoding="utf-8") as f:
        json.dump(case.get("data", {}), f)
    command = [cli, "template", "--engine", "liquid"]
    if case.get("strict"):
        command += ["--error-mode", "strict"]
    proc = subprocess.run(command + [template_path, data_path], capture_output=True, timeout=30)
    if proc.returncode != 0:
        return {"error": proc.stderr.decode("utf-8", "replace").strip()}
    return {"output": proc.stdout.decode("utf-8", "replace")}


def agree(want, got):
    """Ruby's own exceptions (FloatDomainError, NoMethodError...) leave render!
    with their bare message; we report every failure as a Liquid error, so
    those match on the message after the prefix."""
    if want == got:
        return True
    error = want.get("error")
    return (error is not None and not error.startswith("Liquid") and "error" in got
            and got["error"].startswith("Liquid error") and got["error"].endswith(": " + error))


def main():
    cli, cases_path = sys.argv[1], sys.argv[2]
    with open(cases_path, encoding="utf-8") as f:
        cases = json.load(f)
    expected = reference(cases)
    failures = 0
    with tempfile.TemporaryDirectory() as workdir:
        for case, want in zip(cases, expected):
            got = ours(cli, case, workdir)
            if not agree(want, got):
                failures += 1
                print(f"MISMATCH {case['name']}\n  template {case['template']!r}\n  ruby     {want}\n  ours     {got}")
    print(f"{len(cases) - failures} of {len(cases)} agree with the reference")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
