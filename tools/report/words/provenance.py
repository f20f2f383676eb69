"""Where a build's results come from: the source's commit, the machine, the date, the compiler
and the flags of the measured code."""

from collections.abc import Mapping

from tool_io.input_file import BadInput, parse_json, printable

from report.model.analysis import BuildReport

PROVENANCE_KEYS = ("commit", "host", "date", "compiler", "flags")
# Where a companion's own results say what the layout runner records.
_CONTEXT_KEYS = {
    "commit": "commit",
    "host": "host_name",
    "date": "date",
    "compiler": "compiler",
    "flags": "cxx_flags",
}
UNKNOWN = "unknown"


def provenance(build: BuildReport) -> dict[str, str]:
    """Where a build's results come from: the source's commit, the machine, the date, the
    compiler and the flags of the measured code, each "unknown" where nothing says. The layout
    runner records them in measurements.json; a companion's own results say them too, the
    commit where its build records it."""
    recorded = _recorded_provenance(build.results.path)
    context = build.results.context
    found = {}
    for key in PROVENANCE_KEYS:
        value = recorded.get(key, context.get(_CONTEXT_KEYS[key]))
        found[key] = printable(value, 400) if isinstance(value, str) and value else UNKNOWN
    return found


def _recorded_provenance(path: str) -> Mapping[str, object]:
    try:
        document = parse_json(path)
    except BadInput:
        return {}
    recorded = document.get("provenance") if isinstance(document, dict) else None
    return recorded if isinstance(recorded, dict) else {}
