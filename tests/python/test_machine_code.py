"""The machine code of the timed routines, from the executable the results name."""

import contextlib
import os
import shutil
import tempfile
import unittest
import unittest.mock

from fixtures import setting

from form_tables import TWO_FORMS
from report.reading.machine_code import disassemble, routines

COMPANION = setting("COMPANION")
ROUTINES = routines(TWO_FORMS)


class Disassembly(unittest.TestCase):
    def setUp(self) -> None:
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.directory = directory.name

    def test_both_routines_from_the_companion(self) -> None:
        code = disassemble({"executable": COMPANION}, self.directory, TWO_FORMS)
        self.assertEqual(list(code), [name for _, name in ROUTINES])
        for (symbol, _), listing in zip(ROUTINES, code.values()):
            assert listing.code is not None, listing.reason
            self.assertTrue(listing.code.splitlines()[0].endswith(f"<{symbol}>:"))
            self.assertRegex(listing.code, r"\bret")

    def test_a_relative_name_from_the_results_folder_then_the_working_one(self) -> None:
        # A name like an option is a file all the same.
        results_folder = os.path.join(self.directory, "results")
        os.makedirs(os.path.join(results_folder, "bin"))
        shutil.copy(COMPANION, os.path.join(results_folder, "bin", "-bench"))
        shutil.copy(COMPANION, os.path.join(self.directory, "-elsewhere"))
        with contextlib.chdir(self.directory):
            for executable in ("bin/-bench", "-elsewhere"):
                with self.subTest(executable):
                    code = disassemble({"executable": executable}, results_folder, TWO_FORMS)
                    for listing in code.values():
                        self.assertIsNotNone(listing.code, listing.reason)
            # Where both hold the name, the results folder's is the one read.
            with open("bin-bench", "w", encoding="utf-8") as file:
                file.write("not an executable\n")
            shutil.copy(COMPANION, os.path.join(results_folder, "bin-bench"))
            code = disassemble({"executable": "bin-bench"}, results_folder, TWO_FORMS)
            for listing in code.values():
                self.assertIsNotNone(listing.code, listing.reason)

    def test_why_there_is_none(self) -> None:
        not_elf = os.path.join(self.directory, "not_elf")
        with open(not_elf, "w", encoding="utf-8") as file:
            file.write("text\n")
        cases: list[tuple[str, dict[str, str], str]] = [
            ("no executable named", {}, "the results do not name the executable"),
            ("an empty name", {"executable": ""}, "the results do not name the executable"),
            (
                "not there",
                {"executable": "-absent"},
                f"-absent is found neither from {self.directory} nor from here",
            ),
            ("not a program", {"executable": not_elf}, f"no _Z10add_arraysPKfS0_Pf in {not_elf}"),
        ]
        for case, context, reason in cases:
            with self.subTest(case):
                listing = next(iter(disassemble(context, self.directory, TWO_FORMS).values()))
                self.assertEqual(listing, (None, reason))

    def test_without_objdump(self) -> None:
        with unittest.mock.patch.dict(os.environ, {"PATH": self.directory}):
            code = disassemble({"executable": COMPANION}, self.directory, TWO_FORMS)
        for listing in code.values():
            self.assertEqual(listing, (None, "objdump is not installed (Debian's binutils)"))


if __name__ == "__main__":
    unittest.main()
