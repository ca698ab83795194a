"""JSON text in the house style, with numbers spelled as the library's JSON writer spells them.

The style: compact, one space after each "," and ":" outside strings, keys in their order,
non-ASCII characters as they are. Floats take the shortest digits that read back to the same
value and always show a fraction or an exponent, but the switch to an exponent is not
Python's: with d.ddd x 10^e, the library writes an exponent when e < -4 (as Python does) or
e >= 15 (Python: e >= 16), so 1e15 is "1e+15" where Python writes "1000000000000000.0".
The exponent has a sign and at least two digits ("1e-05", "1e+100").

One difference stays: the library's digits are not always the shortest. For about one float
in 700 with eleven or more significant digits it writes one or two digits more, which read
back to the same value (83929.81393999999 for the float Python writes as 83929.81394), so
the floats of the checks here have fewer digits.
"""
import json
import math

# Fixed notation while the decimal point lies this far from the first digit: more than
# -4 (0.0001) and at most 15 (999999999999999.9).
_FIXED_POINT = range(-3, 16)


class HouseJSONError(ValueError):
    pass


def float_text(value):
    if not math.isfinite(value):
        raise HouseJSONError(f"cannot serialize to JSON: {value}")
    sign = "-" if math.copysign(1.0, value) < 0 else ""
    if value == 0:
        return sign + "0.0"
    digits, point = _shortest_digits(abs(value))
    if point in _FIXED_POINT:
        if point <= 0:
            return f"{sign}0.{'0' * -point}{digits}"
        if point >= len(digits):
            return f"{sign}{digits}{'0' * (point - len(digits))}.0"
        return f"{sign}{digits[:point]}.{digits[point:]}"
    fraction = "." + digits[1:] if len(digits) > 1 else ""
    exponent = point - 1
    return f"{sign}{digits[0]}{fraction}e{'-' if exponent < 0 else '+'}{abs(exponent):02d}"


def _shortest_digits(value):
    """(digits, point): the shortest significant digits that read back as `value` (positive),
    and where the decimal point stands relative to the first of them."""
    mantissa, _, exponent = repr(value).partition("e")
    whole, _, fraction = mantissa.partition(".")
    digits, point = whole + fraction, len(whole) + int(exponent or 0)
    stripped = digits.lstrip("0")
    return stripped.rstrip("0"), point - (len(digits) - len(stripped))


def dumps(value, default=None):
    """`value` as house-style JSON text. `default` turns a value JSON has no form for into one
    that it has, or raises HouseJSONError (the default)."""
    if value is None:
        return "null"
    if value is True or value is False:
        return "true" if value else "false"
    if isinstance(value, int):
        return str(int(value))
    if isinstance(value, float):
        return float_text(value)
    if isinstance(value, str):
        return json.dumps(value, ensure_ascii=False)
    if isinstance(value, dict):
        return "{" + ", ".join(f"{_key(k)}: {dumps(v, default)}" for k, v in value.items()) + "}"
    if isinstance(value, (list, tuple)):
        return "[" + ", ".join(dumps(v, default) for v in value) + "]"
    if default is None:
        raise HouseJSONError(f"cannot serialize to JSON: {type(value).__name__}")
    return dumps(default(value), default)


def _key(key):
    if not isinstance(key, str):
        raise HouseJSONError(f"cannot serialize to JSON: a key of type {type(key).__name__}")
    return json.dumps(key, ensure_ascii=False)
