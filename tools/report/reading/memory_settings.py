"""The system's settings that move both forms' times beside the code, as each process's
companion read them at its start: transparent huge pages, address-space layout randomisation
and the allocator's tunables. Huge pages for the buffers made the cold pass 57% faster for both
forms on a shared virtual machine, so processes that ran under different settings are not
measurements of one machine."""

from collections import Counter
from collections.abc import Mapping, Sequence
from typing import Any

from tool_io.input_file import printable

# (the companion's context key, its name in words)
SETTINGS = (
    ("transparent_hugepage_enabled", "transparent huge pages"),
    ("transparent_hugepage_defrag", "transparent huge pages' defragmentation"),
    ("randomize_va_space", "address-space layout randomisation"),
    ("allocator_tunables", "allocator tunables"),
)
# What each level of /proc/sys/kernel/randomize_va_space randomises.
RANDOMISED = {"0": "off", "1": "on, not the heap", "2": "on, the heap too"}
NOT_RECORDED = "not recorded"


def value(context: Mapping[str, Any], key: str) -> str:
    """A setting as the companion read it ("not visible" where the system shows none), or
    "not recorded" from a companion that does not read it."""
    found = context.get(key)
    if not isinstance(found, str) or not found:
        return NOT_RECORDED
    if key == "randomize_va_space" and found in RANDOMISED:
        return f"{found} ({RANDOMISED[found]})"
    return found


def rows(context: Mapping[str, Any]) -> list[tuple[str, str]]:
    """The environment table's rows, one per setting."""
    return [(name, value(context, key)) for key, name in SETTINGS]


def disagreements(contexts: Sequence[Mapping[str, Any]]) -> list[str]:
    """A warning for each setting the processes did not all run under, each value with how many
    processes had it, the most common first."""
    warnings = []
    for key, name in SETTINGS:
        found = Counter(value(context, key) for context in contexts)
        if len(found) > 1:
            each = "; ".join(
                f"{printable(shown, 80)} in {count}" for shown, count in found.most_common()
            )
            warnings.append(
                f"the processes ran with different {name} ({each} of {len(contexts)}): they "
                "may move both forms' times apart between processes"
            )
    return warnings
