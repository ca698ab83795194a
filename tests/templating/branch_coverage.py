"""Which branches of a template a set of variable sets reaches.

Every if/elif/else/unless/elsif/for tag of the template gets a marker printed right after it;
rendering with the reference engine then shows which markers, and so which branches, came
out. The marked template prints more than the real one, so only reachability means anything
here, not the text.
"""
import re

import reference_render

_TAG = {
    "jinja": re.compile(r"\{%-?\s*(?:if|elif|else|for)\b.*?-?%\}", re.S),
    "liquid": re.compile(r"\{%-?\s*(?:if|elsif|else|unless|for)\b.*?-?%\}", re.S),
}


def _marker(n, engine):
    return f'{{{{ "@@branch{n}@@" }}}}' if engine == "jinja" else f"@@branch{n}@@"


def instrument(fragments, engine):
    """The template assembled from (file name, text) fragments with a marker after each
    branching tag, and the place (file, line, tag) of each marker."""
    places, pieces = [], []
    for file, text in fragments:
        def mark(match, file=file, text=text):
            places.append((file, text.count("\n", 0, match.start()) + 1, match.group(0)))
            return match.group(0) + _marker(len(places) - 1, engine)

        pieces.append(_TAG[engine].sub(mark, text))
    return "".join(pieces), places


def reached(template_name, variable_sets):
    """Every branch of a built-in template, as (file, line, tag), with whether one of the
    variable sets reaches it. Lines count within each fragment file."""
    engine = reference_render.builtin_engine(template_name)
    files = reference_render.builtin_manifest()[template_name]
    fragments = [(f, (reference_render.TEMPLATES_DIR / f).read_text(encoding="utf-8")) for f in files]
    text, places = instrument(fragments, engine)
    if engine == "jinja":
        outputs = [reference_render.render_jinja(text, v) for v in variable_sets]
    else:
        outputs = reference_render.render_liquid_batch([(text, v) for v in variable_sets])
        for result in outputs:
            if isinstance(result, Exception):
                raise result
    seen = {int(n) for out in outputs for n in re.findall(r"@@branch(\d+)@@", out)}
    return {place: n in seen for n, place in enumerate(places)}
