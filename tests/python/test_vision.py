"""parse_vision_generation: plain dicts with keys in order, errors as ValueError."""
import pytest

from zelvan_orvale import parse_vision_generation


def test_segments_as_dicts():
    generation = parse_vision_generation(
        text="Hello\n[visual_element]\ntype: figure\nbbox: 10, 20, 110, 220\ntitle: Chart\n[/visual_element]\nBye"
    )
    assert generation == {
        "segments": [
            {"type": "text", "text": "Hello"},
            {
                "type": "element",
                "element": {
                    "type": "figure",
                    "bbox": {"top_left_x": 10, "top_left_y": 20, "bottom_right_x": 110, "bottom_right_y": 220},
                    "title": "Chart",
                },
            },
            {"type": "text", "text": "Bye"},
        ]
    }
    element = generation["segments"][1]["element"]
    assert list(element) == ["type", "bbox", "title"]
    assert list(element["bbox"]) == ["top_left_x", "top_left_y", "bottom_right_x", "bottom_right_y"]


def test_element_keys_follow_a_fixed_order():
    text = "[visual_element]\nhtml: <p/>\ntitle: T\ndescription:\nbbox: 1,2,3,4\ntype: x\n[/visual_element]"
    element = parse_vision_generation(text)["segments"][0]["element"]
    assert list(element) == ["type", "bbox", "description", "title", "html"]
    assert element["description"] == ""


@pytest.mark.parametrize(
    "text, message",
    [
        ("[visual_element]\nbbox: [1, 2, 3, 4]\n[/visual_element]", "invalid bbox value: [1, 2, 3, 4]"),
        ("Hello\n[visual_element]\n", "unclosed [visual_element] starting at byte offset 6"),
        ("é\n[visual_element]\n", "unclosed [visual_element] starting at byte offset 3"),
    ],
)
def test_parse_errors(text, message):
    with pytest.raises(ValueError) as raised:
        parse_vision_generation(text)
    assert str(raised.value) == message


@pytest.mark.parametrize("argument", [b"text", None, ["text"]])
def test_text_must_be_a_str(argument):
    with pytest.raises(TypeError, match="text"):
        parse_vision_generation(argument)


def test_lone_surrogates_are_replaced():
    assert parse_vision_generation("a\udc80") == {"segments": [{"type": "text", "text": "a\ufffd"}]}
