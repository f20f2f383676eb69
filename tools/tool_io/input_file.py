"""A file a tool reads is outside input: read whole, within bounds, without hanging on what is
no regular file, and refused in one line naming the file (BadInput)."""

import json
import math
import os
import stat
from types import MappingProxyType
from typing import Any


class BadInput(Exception):
    """An input file a tool cannot use; the message is one line that names it."""


def printable(text: object, limit: int = 200) -> str:
    """Outside text made safe for one terminal line."""
    text = "".join(c if c.isprintable() else "?" for c in str(text))
    return text if len(text) <= limit else text[: limit - 3] + "..."


def shown(value: object, limit: int = 40) -> str:
    """A value from the file, as short as one line of an error allows."""
    try:
        text = json.dumps(value, ensure_ascii=False)
    except ValueError:
        text = "a number of too many digits"
    return printable(text, limit)


def is_number(value: object) -> bool:
    if not isinstance(value, (int, float)) or isinstance(value, bool):
        return False
    try:
        return math.isfinite(value)
    except OverflowError:
        # An integer beyond any float.
        return False


# Far more than the runner or the companion writes, and little enough to hold in memory.
MAX_INPUT_BYTES = 64 * 2**20
SPECIAL_FILES = MappingProxyType(
    {
        stat.S_IFDIR: "a directory",
        stat.S_IFIFO: "a FIFO",
        stat.S_IFCHR: "a character device",
        stat.S_IFBLK: "a block device",
        stat.S_IFSOCK: "a socket",
    }
)


def read_input(path: str, what: str = "a results file") -> bytes:
    """The whole of an input file, WHAT, a regular file of at most MAX_INPUT_BYTES. It is
    opened without blocking and checked once open, so that neither a FIFO nor a device named in
    its place (or swapped in after a look) can hang the reading or feed it without end."""
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
        try:
            kind = stat.S_IFMT(os.fstat(descriptor).st_mode)
            if kind != stat.S_IFREG:
                raise BadInput(f"{path}: {SPECIAL_FILES.get(kind, 'a special file')}, not {what}")
            with open(descriptor, "rb", closefd=False) as file:
                data = file.read(MAX_INPUT_BYTES + 1)
        finally:
            os.close(descriptor)
    except OSError as error:
        raise BadInput(f"{path}: cannot read it: {error.strerror}") from None
    if len(data) > MAX_INPUT_BYTES:
        raise BadInput(
            f"{path}: larger than {MAX_INPUT_BYTES // 2**20} MiB, more than {what} holds; not "
            "read"
        )
    return data


def parse_json(path: str) -> Any:
    """The JSON document of a results file or of measurements.json, which both tools read."""
    data = read_input(path)
    if not data.strip():
        raise BadInput(f"{path}: empty file, not Google Benchmark JSON")
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        raise BadInput(f"{path}: not Google Benchmark JSON (not UTF-8 text)") from None
    try:
        return json.loads(text)
    except json.JSONDecodeError as error:
        if error.pos >= len(text.rstrip()):
            raise BadInput(
                f"{path}: truncated: the JSON ends at line {error.lineno} before it is complete"
            ) from None
        raise BadInput(
            f"{path}: not Google Benchmark JSON ({error.msg}: line "
            f"{error.lineno}, column {error.colno})"
        ) from None
    except ValueError:
        # Python reads no integer of more digits than sys.get_int_max_str_digits().
        raise BadInput(f"{path}: not Google Benchmark JSON (a number of too many digits)") from None
    except RecursionError:
        raise BadInput(f"{path}: not Google Benchmark JSON (nested too deeply)") from None
