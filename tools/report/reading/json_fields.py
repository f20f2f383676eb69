"""A field of measurements.json checked for its kind, and once: a refusal in one line that
names the file and the field."""

from typing import Any

from tool_io.input_file import BadInput


def field(path: str, where: str, value: Any, kind: type | tuple[type, ...]) -> Any:
    if not isinstance(value, kind) or isinstance(value, bool) and kind is not bool:
        raise BadInput(f"{path}: {where} is missing or not {kind_name(kind)}")
    return value


def text(path: str, where: str, value: Any) -> str:
    text: str = field(path, where, value, str)
    if not text:
        raise BadInput(f"{path}: {where} is empty")
    return text


def kind_name(kind: type | tuple[type, ...]) -> str:
    names = {
        list: "a list",
        dict: "an object",
        str: "a string",
        int: "an integer",
        bool: "true or false",
    }
    kinds = kind if isinstance(kind, tuple) else (kind,)
    return " or ".join(names.get(k, k.__name__) for k in kinds)


def once(path: str, where: str, what: str, key: str, owners: dict[str, str]) -> None:
    """Refuses what an earlier entry already holds, which would be counted twice."""
    if key in owners:
        raise BadInput(f"{path}: {where}: {what} is {owners[key]}'s already")
    owners[key] = where
