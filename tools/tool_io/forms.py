"""The forms the companion measures, as the table of forms (bench/forms.json) names them and
the build writes them into layouts.json: each form's routine and timed loop, by symbol and by
the names the measurements give them."""

import re
from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Tuple

STORAGES = ("array", "class")
RESULTS = ("pointer", "value")
# The fields of a form's routine and loop the runner reads, each a non-empty string.
ROUTINE_FIELDS = ("name", "signature", "symbol", "pad", "source")
LOOP_FIELDS = ("name", "symbol", "pad", "body", "source")
_IDENTIFIER = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
# A unit of the tree's program or companion, as the build compiles it into every layout.
_SOURCE = re.compile(r"^(src|bench)/[A-Za-z_][A-Za-z0-9_]*[.]cpp$")


class BadForms(Exception):
    """A table of forms the runner cannot use; the message is one line naming the field."""


@dataclass(frozen=True)
class Form:
    """One form: its name as the results use it, how it stores an element and how its result
    leaves the routine, and the readable names and symbols of its routine and its loop; body
    names the loop's body in the measurements."""

    name: str
    storage: str
    result: str
    routine: str
    routine_symbol: str
    # The routine's declaration as the page prints it.
    signature: str
    loop: str
    loop_symbol: str
    body: str
    # The word of the program's line for this form ("Adding N arrays: ..."), for the forms the
    # program itself runs.
    program: Optional[str]
    # The form whose loop in line the companion times for this one: itself, or an earlier form
    # of the same storage (in line there is no call and no result to pass).
    in_line_of: str

    @property
    def call(self) -> str:
        """The name the measurements give the loop's call of its routine: where the call sits in
        its line moves the loop more than where the body does."""
        return f"{self.body}'s call"


@dataclass(frozen=True)
class Forms:
    forms: Tuple[Form, ...]
    # The table's entries as the build wrote them, which the measurements carry on.
    table: Tuple[Dict[str, Any], ...] = ()

    @property
    def functions(self) -> Dict[str, str]:
        """Every measured function's symbol by its readable name: the routines, then the loops."""
        routines = {form.routine: form.routine_symbol for form in self.forms}
        return {**routines, **{form.loop: form.loop_symbol for form in self.forms}}

    @property
    def separate(self) -> Tuple[Form, ...]:
        """The forms the design's layouts time apart as well as in the pairs: the program's own,
        whose ratio is the question; every form is in the pairs."""
        return tuple(form for form in self.forms if form.program)

    @property
    def units(self) -> Tuple[str, ...]:
        """The units that hold the forms' routines and loops, which every layout builds anew,
        each once, in the table's order."""
        found = [entry[part]["source"] for entry in self.table for part in ("routine", "loop")]
        return tuple(dict.fromkeys(found))

    @property
    def routines(self) -> Tuple[str, ...]:
        return tuple(form.routine for form in self.forms)

    @property
    def loop_calls(self) -> Dict[str, str]:
        """Each timed loop's body by the routine it calls."""
        return {form.body: form.routine for form in self.forms}

    @property
    def call_of(self) -> Dict[str, str]:
        """Each timed loop's call instruction, by its loop's body."""
        return {form.body: form.call for form in self.forms}


def parse(entries: Any, where: str) -> Forms:
    """The forms of a table's list, checked; WHERE names the file in a complaint."""
    if not isinstance(entries, list) or not entries:
        raise BadForms(f"{where}: forms is not a list of forms")
    forms = [_form(entry, index, where) for index, entry in enumerate(entries)]
    found = Forms(tuple(forms), tuple(entries))
    names: List[str] = [form.name for form in forms]
    readable = [name for form in forms for name in (form.routine, form.loop, form.body)]
    symbols = [*(form.routine_symbol for form in forms), *(form.loop_symbol for form in forms)]
    for what, listed in (("form", names), ("name", readable), ("symbol", symbols)):
        twice = sorted({name for name in listed if listed.count(name) > 1})
        if twice:
            raise BadForms(f"{where}: forms: two forms share the {what} {twice[0]!r}")
    for index, form in enumerate(forms):
        earlier = {f.name: f for f in forms[:index] if f.in_line_of == f.name}
        of = earlier.get(form.in_line_of)
        if form.in_line_of != form.name and (of is None or of.storage != form.storage):
            raise BadForms(
                f"{where}: form {index}: loop.in_line_of {form.in_line_of!r} is no earlier "
                f"form of {form.storage} storage with a loop in line of its own"
            )
    return found


def _form(entry: Any, index: int, where: str) -> Form:
    if not isinstance(entry, dict):
        raise BadForms(f"{where}: form {index} is not an object")

    def text(field: str, within: Dict[str, Any], path: str) -> str:
        value = within.get(field)
        if not isinstance(value, str) or not value:
            raise BadForms(f"{where}: form {index} has no {path}")
        return value

    def part(field: str) -> Dict[str, Any]:
        value = entry.get(field)
        if not isinstance(value, dict):
            raise BadForms(f"{where}: form {index} has no {field}")
        return value

    name = text("form", entry, "form")
    if not _IDENTIFIER.match(name):
        raise BadForms(f"{where}: form {index}: form {name!r} is not a name for C++")
    storage, result = text("storage", entry, "storage"), text("result", entry, "result")
    if storage not in STORAGES:
        raise BadForms(f"{where}: form {index}: storage {storage!r}, not one of {STORAGES}")
    if result not in RESULTS:
        raise BadForms(f"{where}: form {index}: result {result!r}, not one of {RESULTS}")
    routine, loop = part("routine"), part("loop")
    for field in ROUTINE_FIELDS:
        text(field, routine, f"routine.{field}")
    for field in LOOP_FIELDS:
        text(field, loop, f"loop.{field}")
    for path, source in (("routine.source", routine["source"]), ("loop.source", loop["source"])):
        if not _SOURCE.match(source):
            raise BadForms(f"{where}: form {index}: {path} {source!r} is no unit of src/ or bench/")
    program = entry.get("program")
    if program is not None and (not isinstance(program, str) or not program):
        raise BadForms(f"{where}: form {index}: program is not a word of the program's output")
    if ("in_line" in loop) == ("in_line_of" in loop):
        raise BadForms(f"{where}: form {index} has not one of loop.in_line and loop.in_line_of")
    in_line_of = name
    if "in_line" in loop:
        text("in_line", loop, "loop.in_line")
    else:
        in_line_of = text("in_line_of", loop, "loop.in_line_of")
    return Form(
        name,
        storage,
        result,
        routine["name"],
        routine["symbol"],
        routine["signature"],
        loop["name"],
        loop["symbol"],
        loop["body"],
        program,
        in_line_of,
    )
