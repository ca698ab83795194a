"""parse_vision_generation: plain dicts with keys in order, errors as ValueError."""
import json
import pathlib

import pytest

from zelvan_orvale import parse_vision_generation


CASES = json.loads((pathlib.Path(__file__).parent / "vision_cases.json").read_text(encoding="utf-8"))["cases"]


@pytest.mark.parametrize("case", CASES, ids=[case["name"] for case in CASES])
def test_vision_cases(case):
    if "error" in case:
        with pytest.raises(ValueError) as raised:
            parse_vision_generation(case["text"])
        assert str(raised.value) == case["error"]
    else:
        assert parse_vision_generation(text=case["text"]) == {"segments": case["segments"]}


def test_keys_follow_a_fixed_order():
    text = "[visual_element]\nhtml: <p/>\ntitle: T\ndescription:\nbbox: 1,2,3,4\ntype: x\n[/visual_element]"
    element = parse_vision_generation(text)["segments"][0]["element"]
    assert list(element) == ["type", "bbox", "description", "title", "html"]
    assert list(element["bbox"]) == ["top_left_x", "top_left_y", "bottom_right_x", "bottom_right_y"]


@pytest.mark.parametrize("argument", [b"text", None, ["text"]])
def test_text_must_be_a_str(argument):
    with pytest.raises(TypeError, match="text"):
        parse_vision_generation(argument)
