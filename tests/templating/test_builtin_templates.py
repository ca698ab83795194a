"""The built-in prompt templates, checked on the variable sets of template_cases.json.

- Our engines (through `orvale template`) and the reference engines (Jinja2 with the house
  tojson, Ruby's Liquid) render every case alike, template by template.
- The whole pipeline (`orvale render`) builds the variables the templates were checked with,
  picks the built-in text, and prints what the reference engines render from them.
- Together the cases reach every branch of every template fragment.
- The Liquid and the Jinja text of a generation say the same, where the two are meant to.

The orvale tool is taken from ORVALE_BIN (CTest passes it: the tests that need it fail when
it is missing), else from build/dev (they are skipped when it is missing).
"""
import json
import os
import pathlib
import subprocess

import pytest

import branch_coverage
import reference_render
import template_vars

HERE = pathlib.Path(__file__).resolve().parent
TABLE = json.loads((HERE / "template_cases.json").read_text(encoding="utf-8"))
ORVALE = pathlib.Path(os.environ.get("ORVALE_BIN", reference_render.ROOT / "build/dev/tools/orvale/orvale"))


@pytest.fixture
def orvale():
    if not ORVALE.exists():
        if "ORVALE_BIN" in os.environ:
            pytest.fail(f"ORVALE_BIN names no file: {ORVALE}")
        pytest.skip("orvale tool not built")
    return str(ORVALE)


GENERATION_TEMPLATES = {
    "fmt3": ["fmt3-liquid", "fmt3-v1", "fmt3-v2", "fmt3-v3"],
    "fmt4": ["fmt4-liquid", "fmt4-v1", "fmt4-v2", "fmt4_hf"],
    "fmt5": ["fmt5", "fmt5-strict", "fmt5-no-escape"],
}


def config_of(case):
    config = {}
    for part in case.get("use", []):
        config.update(TABLE["parts"][part])
    config.update(case["config"])
    return config


def template_generation(name):
    return next(g for g, names in GENERATION_TEMPLATES.items() if name in names)


def variables_for(case, template):
    if "variables" in case:
        return case["variables"]
    jinja = reference_render.builtin_engine(template) == "jinja"
    return template_vars.variables(config_of(case), case["generation"], jinja)


def renders():
    """(case, template) for every template each case is for."""
    for case in TABLE["cases"]:
        for template in GENERATION_TEMPLATES[case["generation"]]:
            yield pytest.param(case, template, id=f"{template}: {case['name']}")
    for case in TABLE["variable_cases"]:
        for template in case["templates"]:
            yield pytest.param(case, template, id=f"{template}: {case['name']}")


_liquid_reference = {}


def reference(case, template):
    """The reference engines' rendering of the case, in the environment of `orvale template`
    (for Jinja: tojson as chat hosts have it)."""
    engine = reference_render.builtin_engine(template)
    if engine == "jinja":
        return reference_render.render_jinja(reference_render.builtin_text(template), variables_for(case, template),
                                             reference_render.host_tojson)
    if not _liquid_reference:  # one Ruby process for every Liquid render
        keys = [(c["name"], c["generation"], t) for c in TABLE["cases"] for t in GENERATION_TEMPLATES[c["generation"]]
                if t.endswith("-liquid")]
        cases = {(c["name"], c["generation"]): c for c in TABLE["cases"]}
        texts = reference_render.render_liquid_batch(
            [(reference_render.builtin_text(t), variables_for(cases[(n, g)], t)) for n, g, t in keys])
        _liquid_reference.update(zip(keys, texts))
    result = _liquid_reference[(case["name"], case["generation"], template)]
    if isinstance(result, Exception):
        raise result
    return result


def ours(orvale, template, variables, tmp_path):
    template_file = tmp_path / "template"
    template_file.write_text(reference_render.builtin_text(template), encoding="utf-8")
    vars_file = tmp_path / "vars.json"
    vars_file.write_text(json.dumps(variables, ensure_ascii=False), encoding="utf-8")
    done = subprocess.run([orvale, "template", "--engine", reference_render.builtin_engine(template),
                           str(template_file), str(vars_file)], capture_output=True)
    assert done.returncode == 0, done.stderr.decode()
    return done.stdout.decode("utf-8")


@pytest.mark.parametrize("case,template", renders())
def test_our_engines_render_as_the_reference(orvale, case, template, tmp_path):
    assert ours(orvale, template, variables_for(case, template), tmp_path) == reference(case, template)


def test_cases_reach_every_branch():
    """Every branch of every fragment is taken by some case in some template that uses the
    fragment (a shared fragment may hold branches that only one generation takes)."""
    taken = {}
    for template in [t for names in GENERATION_TEMPLATES.values() for t in names]:
        variable_sets = [variables_for(c, template) for c in TABLE["cases"]
                         if template in GENERATION_TEMPLATES[c["generation"]]]
        variable_sets += [c["variables"] for c in TABLE["variable_cases"] if template in c["templates"]]
        for place, hit in branch_coverage.reached(template, variable_sets).items():
            taken[place] = taken.get(place, False) or hit
    missed = sorted(place for place, hit in taken.items() if not hit)
    assert not missed, "no case reaches:\n" + "\n".join(f"  {f}:{line}: {tag}" for f, line, tag in missed)


def same_layout(text):
    """The Jinja layout of lists and platform chunks, for comparing with the Liquid text: a
    blank line before each list entry, one line feed before the grounding and tools chunks."""
    return (text.replace("[\n\n", "[\n").replace(",\n\n", ",\n")
            .replace("\n\n# Grounding\n", "\n# Grounding\n").replace("\n\n# Available Tools\n", "\n# Available Tools\n"))


# Conversations both engines lay out alike: the Liquid template and the default Jinja
# template of a generation then say the same, but for the layout above.
ALIKE = ["one user message", "strict, reasoning on, developer preamble, json with schema",
         "no safety, thinking off, tools and documents, citations off",
         "tools and documents with reasoning absent and a response prefix",
         "tools with reasoning on and citations absent",
         "platform and developer instructions, tools, json with schema",
         "grounding null with tools, json without schema"]


@pytest.mark.parametrize("name", ALIKE)
def test_liquid_and_jinja_say_the_same(name):
    case = next(c for c in TABLE["cases"] if c["name"] == name)
    liquid, jinja = (f"{case['generation']}-liquid", f"{case['generation']}-v1")
    assert same_layout(reference(case, liquid)) == same_layout(reference(case, jinja))


def test_document_tool_is_one_house_style_json_line():
    text = (reference_render.TEMPLATES_DIR / "shared/direct-injected-document.json").read_text(encoding="utf-8")
    line = text[:-1] if text.endswith("\n") else text
    assert "\n" not in line
    assert reference_render.house_tojson(json.loads(line)) == line


# The stream filter's reading of each template's tool calls: the preset and switches that
# read the way a template writes them.
PARSE_OPTIONS = {
    "fmt3": ["--preset", "fmt3"],
    "fmt4": ["--preset", "fmt4"],
    "fmt5": ["--preset", "fmt5"],
    "fmt5-strict": ["--preset", "fmt5", "--zorl-nested-xml", "off", "--zorl-decode-xml-text", "on"],
    "fmt5-no-escape": ["--preset", "fmt5", "--zorl-nested-xml", "off", "--zorl-decode-xml-text", "off"],
}


def parse_options(template):
    return PARSE_OPTIONS.get(template) or PARSE_OPTIONS[template_generation(template)]


def calls_read_back(orvale, prompt, template, tmp_path):
    """The tool calls of the prompt's chatbot turns as the filter reads them, one turn at a
    time: (id, name, arguments) in order, the documents' pseudo-call left out."""
    calls = []
    for turn in prompt.split("<|START_OF_TURN_TOKEN|><|CHATBOT_TOKEN|>")[1:]:
        turn = turn.split("<|END_OF_TURN_TOKEN|>")[0]
        if "direct-injected-document" in turn or not ("<|START_ACTION|>" in turn or "<zorl:tool_calls>" in turn):
            continue
        output = tmp_path / "turn.txt"
        output.write_text(turn, encoding="utf-8")
        done = subprocess.run([orvale, "parse", *parse_options(template), "--whole", str(output)],
                              capture_output=True, check=True)
        for call in json.loads(done.stdout)["tool_calls"]:
            # The JSON reader gives no arguments text at all for "parameters": {}.
            calls.append((call["id"], call["name"], json.loads(call["arguments"] or "{}")))
    return calls


def calls_written(config):
    numbers = template_vars.render_ids(config.get("messages", []), config.get("documents", []))
    return [(str(numbers[c["id"]]), c["name"], json.loads(c["parameters"]))
            for m in config.get("messages", []) for c in m.get("tool_calls", [])]


def tool_call_renders():
    for case in TABLE["cases"]:
        config = config_of(case)
        calls = calls_written(config)
        # Special tokens inside arguments are tokens to the filter, whatever the template does.
        if calls and not any("<|" in json.dumps(c[2]) for c in calls):
            for template in GENERATION_TEMPLATES[case["generation"]]:
                yield pytest.param(case, template, id=f"{template}: {case['name']}")


@pytest.mark.parametrize("case,template", tool_call_renders())
def test_the_filter_reads_back_the_tool_calls(orvale, case, template, tmp_path):
    assert calls_read_back(orvale, reference(case, template), template, tmp_path) == calls_written(config_of(case))


# The whole pipeline: the library's variables for a configuration, rendered again by the
# reference engines, give the library's own output.

_pipeline_results = {}


def pipeline(orvale, case, template, tmp_path):
    """What `orvale render` prints for the case's configuration rendered with `template`:
    {"prompt", "variables", "template"}, once per case and template."""
    key = (case["name"], case["generation"], template)
    if key in _pipeline_results:
        return _pipeline_results[key]
    config = config_of(case)
    if reference_render.builtin_engine(template) == "jinja":
        config = {**config, "use_jinja": True, "template_id": template}
    config_file = tmp_path / "config.json"
    config_file.write_text(json.dumps(config, ensure_ascii=False), encoding="utf-8")

    def render(*output):
        done = subprocess.run([orvale, "render", "--fmt", case["generation"][-1], *output, str(config_file)],
                              capture_output=True)
        assert done.returncode == 0, done.stderr.decode()
        return done.stdout.decode("utf-8")

    result = {"prompt": render(), "variables": json.loads(render("--vars")), "template": render("--template-text")}
    return _pipeline_results.setdefault(key, result)


def config_renders():
    for case in TABLE["cases"]:
        for template in GENERATION_TEMPLATES[case["generation"]]:
            yield pytest.param(case, template, id=f"{template}: {case['name']}")


@pytest.mark.parametrize("case,template", config_renders())
def test_the_pipeline_renders_as_the_reference(orvale, case, template, tmp_path):
    result = pipeline(orvale, case, template, tmp_path)
    assert result["template"] == reference_render.builtin_text(template)
    expected = reference_render.render(reference_render.builtin_engine(template), result["template"], result["variables"])
    assert result["prompt"] == expected


@pytest.mark.parametrize("case,template", config_renders())
def test_the_pipeline_builds_the_variables_the_templates_were_checked_with(orvale, case, template, tmp_path):
    expected = variables_for(case, template)
    got = pipeline(orvale, case, template, tmp_path)["variables"]
    assert list(got.items()) == list(expected.items())
