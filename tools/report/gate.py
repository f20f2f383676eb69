"""A gate for a library's CI: whether every pass's verdict is one the gate lets through."""

import re
from collections.abc import Mapping, Sequence

GATES = ("equal", "classes-no-slower", "arrays-no-slower")
_EQUAL = re.compile(r"equal within [0-9]+(\.[0-9]+)?%")
# What each one-sided gate lets through besides the forms being equal.
_ALSO = {"classes-no-slower": "classes faster", "arrays-no-slower": "arrays faster"}


def lets_through(gate: str, verdict: object) -> bool:
    """Only a definite verdict passes: a pass that cannot tell passes no gate."""
    if not isinstance(verdict, str):
        return False
    return bool(_EQUAL.fullmatch(verdict)) or verdict == _ALSO.get(gate)


def first_miss(gate: str, records: Sequence[Mapping[str, object]]) -> str | None:
    """The first record of verdicts.json the gate stops, in words; None where all pass."""
    for record in records:
        if not lets_through(gate, record.get("verdict")):
            return (
                f"--fail-unless {gate}: not met by {record.get('build')}, the "
                f"{record.get('pass')} pass of {record.get('elements')} elements: "
                f"{record.get('verdict')}"
            )
    return None
