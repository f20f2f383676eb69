"""A gate for a library's CI: whether every pass's verdict is one the gate lets through, read
from the verdict's kind, never from its words."""

from collections.abc import Mapping, Sequence

from report.model.margin import Kind

# The kinds each gate lets through. A faster form perhaps within the margin is still that form
# faster, so the other form is no slower; no gate lets through a pass that cannot tell.
PASSING = {
    "equal": frozenset({Kind.EQUAL}),
    "classes-no-slower": frozenset(
        {Kind.EQUAL, Kind.CLASSES_FASTER, Kind.CLASSES_FASTER_PERHAPS_EQUAL}
    ),
    "arrays-no-slower": frozenset(
        {Kind.EQUAL, Kind.ARRAYS_FASTER, Kind.ARRAYS_FASTER_PERHAPS_EQUAL}
    ),
}
GATES = tuple(PASSING)


def lets_through(gate: str, kind: object) -> bool:
    return any(kind == passing.value for passing in PASSING[gate])


def first_miss(gate: str, records: Sequence[Mapping[str, object]]) -> str | None:
    """The first record of verdicts.json the gate stops, in words; None where all pass."""
    for record in records:
        if not lets_through(gate, record.get("verdict_kind")):
            return (
                f"--fail-unless {gate}: not met by {record.get('build')}, the "
                f"{record.get('pass')} pass of {record.get('elements')} elements: "
                f"{record.get('verdict')}"
            )
    return None
