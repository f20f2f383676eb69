"""Tables of forms for the report's tests: the companion's own (bench/forms.json), its first
two (the program's) and the whole 2 x 2 of storage and result, and further forms made up as a
table entry would add them, each as the results' context carries it."""

import json
import os
from typing import Any

from tool_io.forms import Forms, parse

SOURCE_DIR = os.environ.get("SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
with open(os.path.join(SOURCE_DIR, "bench", "forms.json"), encoding="utf-8") as file:
    TABLE: list[dict[str, Any]] = json.load(file)["forms"]
TWO = TABLE[:2]


def further_form(name: str, storage: str, result: str, element: str) -> dict[str, Any]:
    """A form beyond the program's two, as a table entry would add it."""
    return {
        "form": name,
        "storage": storage,
        "result": result,
        "element": element,
        "routine": {
            "name": f"add_{name}",
            "signature": f"add_{name}(const {element}&, const {element}&)",
            "symbol": f"_Z{len(name) + 4}add_{name}",
            "pad": f"add_{name}",
            "source": f"bench/{name}_routine.cpp",
        },
        "loop": {
            "name": f"{name}_pass",
            "symbol": f"_Z{len(name) + 5}{name}_pass",
            "pad": f"{name}_pass",
            "in_line": f"{name}_pass_in_line",
            "body": f"{name} loop",
            "source": f"bench/{name}.cpp",
        },
    }


# The 2 x 2 in the table's order: the program's array and xyz, then array by value and xyz
# through a pointer.
FOUR = TABLE[:4]


def context(table: list[dict[str, Any]]) -> str:
    """The table as the companion writes it into its results' context."""
    return json.dumps(table)


def forms(table: list[dict[str, Any]]) -> Forms:
    return parse(table, "fixture")


TWO_FORMS = forms(TWO)
FOUR_FORMS = forms(FOUR)
