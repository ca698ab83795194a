#!/usr/bin/python3
"""Render time per built-in template: the library called from Python against the reference
engines rendering the same template text with the same variables.

The library's templates are also timed as templates of the caller's (render_fmt4's
template_jinja, render_fmt3's template), which go through the cache of compiled caller templates.

Usage, against a Release build with the Python module and the orvale tool (and, for the
breakdown, -DORVALE_BUILD_BENCHMARKS=ON):
    /usr/bin/python3 bench/render_compare.py build/bench [--iterations N] [--repeat R]

The conversation is bench/render_conversation.json: 20 messages with tools, documents, tool
calls and their results, and citations. For each of the eleven built-in templates:
  - ours: render_fmt3, render_fmt4 or render_fmt5 on the config dict, end to end (the dict
    read into the options, the conversation converted, the variables made in the engine's
    values, the engine's render of the compiled template, which the library caches);
  - reference: the variables and the template text that `orvale render --vars` and
    `--template-text` print, rendered by Jinja2 (the library's environment, house tojson;
    compiled once, outside the timing) or by Ruby's Liquid 5.4
    (bench/liquid_reference_bench.rb, which times many renders of a parsed template inside
    Ruby, the parse excluded).
Before timing, each reference output is checked to be our prompt. Every figure is the best
of R runs of N calls, in microseconds of the rendering thread's CPU time per call (on a busy
machine wall time says more about the other work); the ratio is reference / ours.

The breakdown runs the stages of render_bench R times (C++, on the same conversation:
conversion and variables, timed as the render of a template that reads no variable, and the
whole C++ render, of which the engine's render is the rest; the best CPU time of each, with
the heap allocations of each) for the fmt4 Liquid and fmt4-v1 Jinja templates. The Python
share is timed on its own: render_fmt5 of the same dict with a Liquid template of the caller's,
which it refuses as soon as the dict is read into the options.
"""
import argparse
import json
import pathlib
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(ROOT / "tests" / "templating"))
import reference_render  # noqa: E402

CONVERSATION = HERE / "render_conversation.json"
LIQUID_BENCH = HERE / "liquid_reference_bench.rb"
TEMPLATES = ["fmt3-liquid", "fmt3-v1", "fmt3-v2", "fmt3-v3", "fmt4-liquid", "fmt4-v1", "fmt4-v2", "fmt4_hf",
             "fmt5", "fmt5-strict", "fmt5-no-escape"]


# Templates of the caller's (render_fmt4's template_jinja, render_fmt3's template), which go
# through the cache of compiled caller templates: a built-in text passed as the caller's own.
CALLER_TEMPLATES = {"caller's Jinja (fmt4)": "fmt4-v1", "caller's Liquid (fmt3)": "fmt3-liquid"}

# A small template of the caller's over the same conversation (tools, tool calls, documents):
# the role and the text of each message, rendered through render_fmt4.
SMALL_TEMPLATE = ("{% for message in messages %}{{ message.role }}: "
                  "{% for item in message.content %}{{ item.text }}{% endfor %}\n{% endfor %}")
SMALL_LABEL = "caller's small Jinja template (fmt4)"


def generation(template):
    return template[:4]


def template_config(config, template):
    """The render config that picks `template`."""
    if template.endswith("-liquid"):
        return dict(config)
    if generation(template) == "fmt5":
        return dict(config, template_id=template)
    return dict(config, use_jinja=True, template_id=template)


def best_micros(call, iterations, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.thread_time()
        for _ in range(iterations):
            call()
        best = min(best, time.thread_time() - start)
    return best / iterations * 1e6


class Orvale:
    """The orvale tool: what the library hands its engine for a config."""

    def __init__(self, binary, workdir):
        self.binary, self.workdir = binary, workdir

    def show(self, template, config, *output):
        path = self.workdir / "config.json"
        path.write_text(json.dumps(config, ensure_ascii=False), encoding="utf-8")
        return subprocess.run([str(self.binary), "render", "--fmt", generation(template)[-1], *output, str(path)],
                              capture_output=True, check=True).stdout.decode("utf-8")


def reference_micros(template, text, variables, prompt, workdir, iterations, repeat):
    if reference_render.builtin_engine(template) == "jinja":
        compiled = reference_render.jinja_environment().from_string(text)
        assert compiled.render(**variables) == prompt, f"{template}: Jinja2 renders another prompt"
        return best_micros(lambda: compiled.render(**variables), iterations, repeat)
    assert reference_render.render_liquid(text, variables) == prompt, f"{template}: Liquid renders another prompt"
    template_file, data_file = workdir / "template.liquid", workdir / "data.json"
    template_file.write_text(text, encoding="utf-8")
    data_file.write_text(json.dumps(variables, ensure_ascii=False), encoding="utf-8")
    best = float("inf")
    for _ in range(repeat):
        done = subprocess.run(["ruby", str(LIQUID_BENCH), str(template_file), str(data_file), str(iterations)],
                              capture_output=True, check=True, text=True)
        best = min(best, json.loads(done.stdout)["render_us"])
    return best


def compare(zelvan_orvale, build, config, iterations, repeat):
    renderers = {"fmt3": zelvan_orvale.render_fmt3, "fmt4": zelvan_orvale.render_fmt4,
                 "fmt5": zelvan_orvale.render_fmt5}
    rows = {}
    with tempfile.TemporaryDirectory() as scratch:
        workdir = pathlib.Path(scratch)
        orvale = Orvale(build / "tools" / "orvale" / "orvale", workdir)
        cases = [(template, template, template_config(config, template)) for template in TEMPLATES]
        for label, template in CALLER_TEMPLATES.items():
            text = orvale.show(template, template_config(config, template), "--template-text")
            own = dict(config, template=text) if template.endswith("-liquid") else dict(config, use_jinja=True, template_jinja=text)
            cases.append((label, template, own))
        cases.append((SMALL_LABEL, "fmt4-v1", dict(config, use_jinja=True, template_jinja=SMALL_TEMPLATE)))
        for label, template, chosen in cases:
            render = renderers[generation(template)]
            prompt = render(chosen)
            text = orvale.show(template, chosen, "--template-text")
            variables = json.loads(orvale.show(template, chosen, "--vars"))
            assert orvale.show(template, chosen) == prompt
            ours = best_micros(lambda: render(chosen), iterations, repeat)
            theirs = reference_micros(template, text, variables, prompt, workdir, iterations, repeat)
            rows[label] = (ours, theirs)
            print(f"| {label} | {reference_render.builtin_engine(template)} | {ours:.1f} | {theirs:.1f} "
                  f"| {theirs / ours:.1f}x |", flush=True)
    return rows


def stages(build, repeat):
    """The best CPU µs and the allocations of each render_bench stage on the conversation over
    `repeat` runs, as {(stage, template): (µs, allocations, bytes)}; {} without the benchmark."""
    binary = build / "bench" / "render_bench"
    if not binary.exists():
        return {}
    done = subprocess.run([str(binary), "--benchmark_filter=BM_(Variables|RenderConversation)",
                           "--benchmark_format=json", f"--benchmark_repetitions={repeat}"],
                          capture_output=True, check=True, text=True)
    result = {}
    for bench in json.loads(done.stdout)["benchmarks"]:
        if bench["run_type"] != "iteration":
            continue
        stage, _, template = bench["run_name"].removeprefix("BM_").partition("/")
        key = (stage, template.replace("_", "-", 1))
        best = result.get(key, (float("inf"), 0, 0))[0]
        result[key] = (min(best, bench["cpu_time"]), bench.get("allocs"), bench.get("alloc_bytes"))
    return result


BREAKDOWN = ["fmt4-liquid", "fmt4-v1"]


def reading_micros(zelvan_orvale, config, iterations, repeat):
    """The dict read into the options, with the call and its exception: render_fmt5 refuses a
    Liquid template of the caller's before it converts anything."""
    refused = dict(config, template="{{ x }}")

    def call():
        try:
            zelvan_orvale.render_fmt5(refused)
        except ValueError:
            pass

    return best_micros(call, iterations, repeat)


def breakdown(rows, timings, reading):
    print("\n| template | end to end | Python: the call, the dict read into the options | conversion and variables"
          " | engine render | C++ render | allocations per C++ render |")
    print("|---|---|---|---|---|---|---|")
    for template in BREAKDOWN:
        variables, render = (timings[(stage, template)] for stage in ("Variables", "RenderConversation"))
        allocations = "n/a" if render[1] is None else f"{render[1]:.0f} ({render[2] / 1024:.0f} KiB)"
        print(f"| {template} | {rows[template][0]:.1f} | {reading:.1f} | {variables[0]:.1f} | {render[0] - variables[0]:.1f} "
              f"| {render[0]:.1f} | {allocations} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", type=pathlib.Path, help="a Release build folder")
    parser.add_argument("--iterations", type=int, default=2000)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    config = json.loads(CONVERSATION.read_text(encoding="utf-8"))
    print("| template | engine | ours µs | reference µs | reference / ours |")
    print("|---|---|---|---|---|")
    build = args.build.resolve()
    sys.path.insert(0, str(build / "src" / "python_module"))
    import zelvan_orvale

    rows = compare(zelvan_orvale, build, config, args.iterations, args.repeat)
    timings = stages(build, args.repeat)
    if timings:
        breakdown(rows, timings, reading_micros(zelvan_orvale, config, args.iterations, args.repeat))
    builtin = [rows[template] for template in TEMPLATES]
    ours, theirs = sum(r[0] for r in builtin), sum(r[1] for r in builtin)
    print(f"\nbuilt-in templates: ours {ours / len(builtin):.1f} µs, reference {theirs / len(builtin):.1f} µs on average")
    messages = len(config["messages"])
    small = rows[SMALL_LABEL]
    print(f"small caller template: ours {small[0] / messages:.2f} µs, reference {small[1] / messages:.2f} µs per message "
          f"({messages} messages)")


if __name__ == "__main__":
    main()
