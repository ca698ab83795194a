"""What the Python module answers to the jobs the JavaScript tests give it, in
the JavaScript package's shapes (camelCase keys, citation indices in code
points). Reads a JSON list of jobs on standard input, writes a JSON list of
answers: {"value": ...} or {"error": message}.

  {"render": 3 | 4 | 5, "config": {...}}
  {"filter": [option call, ...], "pieces": [text, ...], "whole": bool}
      an option call is a PyFilterOptions method name, or [name, arguments...];
      whole: process_full_text of the one piece, else one write_decoded per
      piece and flush_partials, each result in the list
  {"vision": text}
"""
import json
import re
import sys

from zelvan_orvale import PyFilter, PyFilterOptions, parse_vision_generation, render_fmt3, render_fmt4, render_fmt5

RENDER = {3: render_fmt3, 4: render_fmt4, 5: render_fmt5}


def camel(name):
    return re.sub(r"_([a-z])", lambda m: m.group(1).upper(), name)


def camel_keys(value):
    if isinstance(value, dict):
        return {camel(key): camel_keys(item) for key, item in value.items()}
    if isinstance(value, list):
        return [camel_keys(item) for item in value]
    return value


def record(value):
    """A result object of the module as a dict of its public attributes."""
    if isinstance(value, list):
        return [record(item) for item in value]
    if hasattr(value, "__dict__") or type(value).__module__ == "zelvan_orvale":
        names = [n for n in dir(value) if not n.startswith("_")]
        return {camel(n): record(getattr(value, n)) for n in names}
    return value


def result(aggregated):
    return {
        "content": aggregated.content,
        "reasoning": aggregated.reasoning,
        "toolCalls": record(aggregated.tool_calls),
        "citations": record(aggregated.citations),
        "searchQueries": record(aggregated.search_queries),
    }


def filter_options(calls):
    options = PyFilterOptions()
    for call in calls:
        name, *arguments = [call] if isinstance(call, str) else call
        options = getattr(options, name)(*arguments)
    return options


def answer(job):
    if "render" in job:
        return RENDER[job["render"]](job["config"])
    if "vision" in job:
        return camel_keys(parse_vision_generation(job["vision"]))
    stream = PyFilter(filter_options(job["filter"]))
    if job["whole"]:
        return [result(stream.process_full_text(job["pieces"][0]))]
    return [result(stream.write_decoded(piece)) for piece in job["pieces"]] + [result(stream.flush_partials())]


def main():
    answers = []
    for job in json.load(sys.stdin):
        try:
            answers.append({"value": answer(job)})
        except ValueError as error:
            answers.append({"error": str(error)})
    json.dump(answers, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
