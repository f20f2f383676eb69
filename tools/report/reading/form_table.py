"""The table of forms as the report reads it from the results' context: which forms were
measured, which two are the program's own, and the functions whose placement a layout
records."""

import json
from collections.abc import Mapping
from typing import Any

from tool_io.forms import BadForms, Form, Forms, parse
from tool_io.input_file import BadInput

# The field of the context that carries the table's list of forms, as JSON text.
FIELD = "forms"


def read(context: Mapping[str, Any], path: str) -> Forms:
    """The forms a results file names in its context; one line naming the file and the field
    where it names none or a malformed table."""
    text = context.get(FIELD)
    if not isinstance(text, str):
        raise BadInput(
            f"{path}: context: {FIELD} is missing: results of a companion without "
            "its table of forms"
        )
    try:
        entries = json.loads(text)
    except ValueError:
        raise BadInput(f"{path}: context: {FIELD} is not JSON") from None
    try:
        found = parse(entries, f"{path}: context")
    except BadForms as error:
        raise BadInput(str(error)) from None
    if len(program_forms(found)) != 2:
        raise BadInput(f"{path}: context: {FIELD}: the program's two forms are not both there")
    return found


def program_forms(forms: Forms) -> tuple[Form, ...]:
    """The program's own forms, the reference first: the answer to its question is the second's
    time over the first's."""
    return tuple(form for form in forms.forms if form.program)[:2]


def program_names(forms: Forms) -> tuple[str, str]:
    reference, other = program_forms(forms)
    return reference.name, other.name


def placed(forms: Forms) -> tuple[str, ...]:
    """The measured functions whose placement a layout records (each form's routine, then its
    loop), then the bodies of the timed loops (from a loop's head, the target of its backward
    branch, to the end of that branch), then their calls."""
    return (*forms.functions, *forms.loop_calls, *forms.call_of.values())
