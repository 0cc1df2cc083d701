"""Checks shared by the viewer's control handlers: a malformed control is refused with a text
that names the control and the field, before anything reaches the engine."""

import math

from ..constants import enum_value

KIND_NAMES = {int: "an integer", float: "a number", str: "a name", bool: "true or false"}


class ControlError(ValueError):
    """A control that is not well formed; its text goes to the page."""


def enum_name(family, value):
    return family(enum_value(family, value)).name.lower()


def typed(op, name, value, kind):
    """`value` as `kind`, refusing booleans where numbers are wanted (and numbers where a boolean
    is), non-finite numbers and fractions where integers are wanted."""
    if kind is bool:
        if not isinstance(value, bool):
            raise ControlError(f"{op}: {name} must be {KIND_NAMES[kind]}, not {value!r}")
        return value
    wrong = (isinstance(value, bool) or not isinstance(value, (int, float, str))
             or isinstance(value, str) != (kind is str)
             or kind is not str and (not math.isfinite(value) or kind is int and value != int(value)))
    if wrong:
        raise ControlError(f"{op}: {name} must be {KIND_NAMES[kind]}, not {value!r}")
    return kind(value)


def changed_fields(op, control, kinds, current, enums=()):
    """The settings `current` with the control's `fields` applied, each checked against `kinds`
    (name -> type) and, for the names in `enums` (name -> IntEnum), turned into the member's name."""
    changes = control.get("fields")
    if not isinstance(changes, dict) or not changes:
        raise ControlError(f"{op}: give the settings to change as an object of fields")
    fields = dict(current)
    for name, value in changes.items():
        if name not in kinds:
            raise ControlError(f"{op}: {name!r} cannot be set here (settable: {', '.join(kinds)})")
        fields[name] = typed(op, name, value, kinds[name])
        if name in enums:
            try:
                fields[name] = enum_name(enums[name], fields[name])
            except ValueError as error:
                raise ControlError(f"{op}: {error}") from None
    return fields
