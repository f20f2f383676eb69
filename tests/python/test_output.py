"""The report's two files, verdicts.json and index.html, replaced together: in place, or as a
new generation behind the folder's link."""

import contextlib
import errno
import io
import os
import shutil
import signal
import stat
import subprocess
import sys
import unittest
import unittest.mock
from collections.abc import Callable

from fixtures import (
    ReportRun,
    measurements,
    pair,
    replacing_fails,
    results,
    signalling_first,
    spaced,
)

from tool_io import console, folder

from report.__main__ import main
from report.files import output
from report.reading.measurements import load


class Pair(ReportRun):
    """verdicts.json and index.html change together or not at all."""

    def setUp(self) -> None:
        super().setUp()
        os.makedirs(self.out)
        umask = os.umask(0o027)
        self.addCleanup(os.umask, umask)

    def put(self, name: str, content: str | None) -> None:
        """content None: a folder in the file's place."""
        path = os.path.join(self.out, name)
        if content is None:
            os.makedirs(os.path.join(path, "inside"))
        else:
            with open(path, "w", encoding="utf-8") as file:
                file.write(content)

    def contents(self) -> dict[str, str | None]:
        found: dict[str, str | None] = {}
        for name in os.listdir(self.out):
            path = os.path.join(self.out, name)
            if os.path.isdir(path):
                found[name] = None
            else:
                with open(path, encoding="utf-8") as file:
                    found[name] = file.read()
        return found

    def test_both_replaced_readable_as_the_umask_allows(self) -> None:
        # (umask, the files' mode)
        for umask, mode in ((0o027, 0o640), (0o022, 0o644), (0o077, 0o600)):
            with self.subTest(umask=oct(umask)):
                os.umask(umask)
                self.put("index.html", "old page")
                self.put("verdicts.json", "old verdicts")
                output.write_report(self.out, "[]\n", "<p>new \ud800</p>")
                # A lone surrogate is no character: it is written as '?', as on the terminal.
                self.assertEqual(
                    self.contents(), {"index.html": "<p>new ?</p>", "verdicts.json": "[]\n"}
                )
                for name in ("index.html", "verdicts.json"):
                    path = os.path.join(self.out, name)
                    self.assertEqual(oct(stat.S_IMODE(os.stat(path).st_mode)), oct(mode))

    def test_a_failure_leaves_both_as_they_were_and_no_temporary_file(self) -> None:
        # (case, the old page, the old verdicts ("": none, None: a folder), the replace that
        # fails (0: none, 1: the first...), whether the file system has hard links)
        cases: list[tuple[str, str | None, str | None, int, bool]] = [
            ("the page is a folder", None, "old verdicts", 0, True),
            ("verdicts.json is a folder", "old page", None, 0, True),
            ("verdicts.json is a folder and no page yet", "", None, 0, True),
            ("the first replace fails", "old page", "old verdicts", 1, True),
            ("the second replace fails", "old page", "old verdicts", 2, True),
            ("the second replace fails with no old files", "", "", 2, True),
            ("the second replace fails without hard links", "old page", "old verdicts", 2, False),
        ]
        for case, page, verdicts, failing, links in cases:
            with self.subTest(case):
                shutil.rmtree(self.out)
                os.makedirs(self.out)
                for name, content in (("index.html", page), ("verdicts.json", verdicts)):
                    if content != "":
                        self.put(name, content)
                before = self.contents()
                with replacing_fails(failing, links), self.assertRaises(OSError):
                    output.write_report(self.out, "[]\n", "<p>new</p>")
                self.assertEqual(self.contents(), before)

    def test_both_files_into_a_new_folder(self) -> None:
        output.write_report(os.path.join(self.out, "new"), "[]\n", "<!DOCTYPE html>\n")
        self.assertEqual(
            sorted(os.listdir(os.path.join(self.out, "new"))), ["index.html", "verdicts.json"]
        )


class Generations(ReportRun):
    """A report folder that is a link: each report a generation, shown in one rename."""

    def pair_shown(self) -> tuple[str, str]:
        with open(os.path.join(self.out, "index.html"), encoding="utf-8") as page:
            with open(os.path.join(self.out, "verdicts.json"), encoding="utf-8") as verdicts:
                return page.read(), verdicts.read()

    def generations(self) -> list[str]:
        return sorted(os.listdir(folder.store(self.out)))

    def test_each_report_replaces_the_last_whole(self) -> None:
        output.write_report(self.out, "[1]\n", "page 1")
        first = folder.current(self.out)
        output.write_report(self.out, "[2]\n", "page 2")
        self.assertEqual(self.pair_shown(), ("page 2", "[2]\n"))
        self.assertNotEqual(folder.current(self.out), first)
        self.assertEqual(
            self.generations(), sorted([os.path.basename(str(folder.current(self.out))), "lock"])
        )

    def test_the_measurements_it_was_made_from_go_along(self) -> None:
        output.write_report(self.out, "[1]\n", "page 1")
        shown = str(folder.current(self.out))
        measurements(shown, [1.0, 1.01])
        held = sorted(os.listdir(shown))
        source = os.path.join(self.out, "measurements.json")
        output.write_report(self.out, "[2]\n", "page 2", [source])
        self.assertEqual(self.pair_shown(), ("page 2", "[2]\n"))
        self.assertEqual(sorted(os.listdir(self.out)), held)
        # A folder of its own: its measurements name the files beside them.
        self.assertEqual(len(load(source).layouts), 2)

    def test_a_report_of_other_results_into_a_folder_of_measurements_is_refused(self) -> None:
        def generation() -> None:
            output.write_report(self.out, "[1]\n", "page 1")
            measurements(str(folder.current(self.out)), [1.0, 1.01])

        def in_place() -> None:
            os.makedirs(self.out)
            measurements(self.out, [1.0, 1.01])

        other = self.write("other.json", results(pair(spaced(2.0), spaced(3.0))))
        for case, made in (("a generation link", generation), ("a folder in place", in_place)):
            with self.subTest(case):
                made()
                before = sorted(os.listdir(self.out))
                stderr = io.StringIO()
                with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(stderr):
                    status = main(["-o", self.out, other])
                self.assertEqual(status, 1)
                self.assertEqual(
                    stderr.getvalue(),
                    f"report: {self.out} holds the measurements.json of another run, which this "
                    "report is not made from: give -o another folder\n",
                )
                self.assertEqual(sorted(os.listdir(self.out)), before)
                shutil.rmtree(os.path.realpath(self.out))
                if os.path.islink(self.out):
                    os.unlink(self.out)

    def test_a_failure_or_an_interrupt_once_the_link_is_switched_leaves_the_new_report_whole(
        self,
    ) -> None:
        for signum in (signal.SIGINT, signal.SIGHUP):
            self.addCleanup(signal.signal, signum, signal.signal(signum, console._interrupt))

        def failing(entry: str) -> None:
            raise OSError(errno.EACCES, "Permission denied", entry)

        def interrupting(signum: int) -> Callable[[str], None]:
            return lambda entry: os.kill(os.getpid(), signum)

        # (case, what removing the earlier generation does)
        cases = [
            ("a failure", failing),
            ("SIGINT", interrupting(signal.SIGINT)),
            ("SIGHUP", interrupting(signal.SIGHUP)),
        ]
        for index, (case, removing) in enumerate(cases):
            with self.subTest(case):
                output.write_report(self.out, "[0]\n", "earlier page")
                with unittest.mock.patch.object(folder, "_remove", side_effect=removing) as calls:
                    output.write_report(self.out, f"[{index}]\n", f"page {index}")
                self.assertTrue(calls.called)
                self.assertEqual(self.pair_shown(), (f"page {index}", f"[{index}]\n"))
        # What the clean-up left, the next report removes.
        output.write_report(self.out, "[1]\n", "page 1")
        self.assertEqual(
            self.generations(), sorted([os.path.basename(str(folder.current(self.out))), "lock"])
        )

    def test_measurements_that_cannot_move_aside_are_named_where_they_are(self) -> None:
        with folder.held(self.out, "a test"):
            made = folder.new_generation(self.out)
            kept = folder.keep(self.out, made)
            self.assertEqual(
                kept, os.path.join(folder.store(self.out), "kept-" + os.path.basename(made))
            )
            self.assertTrue(os.path.isdir(kept))
            unmoved = folder.new_generation(self.out)
            with unittest.mock.patch.object(
                folder.os, "rename", side_effect=OSError(errno.EXDEV, "x")
            ):
                self.assertEqual(folder.keep(self.out, unmoved), unmoved)
            folder.clean(self.out)
        self.assertTrue(os.path.isdir(kept))

    def test_an_interrupt_once_the_pair_is_shown_stops_nothing(self) -> None:
        path = self.write("results.json", results(pair(spaced(2.0), spaced(3.0))))
        # SIGTERM as the report prints its verdicts, once the pair is in place.
        launch = signalling_first("tool_io.console", "say", "SIGTERM")
        launch += "import sys\nfrom report import __main__ as report\nsys.exit(report.entry())\n"
        result = subprocess.run(
            [sys.executable, "-B", "-c", launch, "-o", self.out, path],
            capture_output=True,
            text=True,
            timeout=120,
        )
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertTrue(result.stdout.startswith("GNU 12.2.0 on fixture"), result.stdout)
        self.assertEqual(sorted(os.listdir(self.out)), ["index.html", "verdicts.json"])

    def test_an_earlier_folder_stays_in_place_until_the_link_replaces_it(self) -> None:
        os.makedirs(self.out)
        output.write_report(self.out, "[0]\n", "earlier page")
        # (case, the call that fails)
        cases = [
            ("the link cannot be made", "symlink"),
            ("the folder cannot move", "rename"),
            ("the link cannot take the folder's place", "replace"),
        ]
        for case, call in cases:
            with self.subTest(case), folder.held(self.out, "a test"):
                made = folder.new_generation(self.out)
                with (
                    unittest.mock.patch.object(
                        folder.os, call, side_effect=OSError(errno.ENOSPC, "No space left")
                    ),
                    self.assertRaises(OSError),
                ):
                    folder.publish(self.out, made)
                self.assertFalse(os.path.islink(self.out))
                self.assertEqual(self.pair_shown(), ("earlier page", "[0]\n"))
                self.assertEqual(self.generations(), sorted([os.path.basename(made), "lock"]))
                shutil.rmtree(made)
        with folder.held(self.out, "a test"):
            made = folder.new_generation(self.out)
            folder.publish(self.out, made)
        self.assertEqual(self.generations(), sorted([os.path.basename(made), "lock"]))

    def test_an_interrupt_or_a_failure_at_the_switch_leaves_the_last_whole(self) -> None:
        output.write_report(self.out, "[1]\n", "page 1")
        replace = os.replace
        for failure in (console.Interrupted(signal.SIGINT), OSError(errno.ENOSPC, "full")):

            def failing(source: str, target: str) -> None:
                if target == self.out:
                    raise failure
                replace(source, target)

            with self.subTest(type(failure).__name__):
                with (
                    unittest.mock.patch.object(folder.os, "replace", failing),
                    self.assertRaises(type(failure)),
                ):
                    output.write_report(self.out, "[2]\n", "page 2")
                self.assertEqual(self.pair_shown(), ("page 1", "[1]\n"))
                self.assertEqual(len(self.generations()), 2, "the shown one and the lock")

    def test_a_failure_whose_clean_up_fails_too_is_the_one_said(self) -> None:
        output.write_report(self.out, "[1]\n", "page 1")
        replace = os.replace

        def full(source: str, target: str) -> None:
            if target == self.out:
                raise OSError(errno.ENOSPC, "No space left on device")
            replace(source, target)

        def busy(path: str, *args: object, **kwargs: object) -> None:
            raise OSError(errno.EBUSY, "Device or resource busy", path)

        with (
            unittest.mock.patch.object(folder.os, "replace", full),
            unittest.mock.patch.object(os, "rmdir", busy),
            self.assertRaises(OSError) as caught,
        ):
            output.write_report(self.out, "[2]\n", "page 2")
        self.assertEqual(caught.exception.errno, errno.ENOSPC)
        self.assertEqual(self.pair_shown(), ("page 1", "[1]\n"))
        # What the clean-up left goes with the next report.
        output.write_report(self.out, "[3]\n", "page 3")
        self.assertEqual(
            self.generations(), sorted([os.path.basename(str(folder.current(self.out))), "lock"])
        )

    def test_what_killed_runs_left_goes_with_the_next_report(self) -> None:
        output.write_report(self.out, "[1]\n", "page 1")
        store = folder.store(self.out)
        os.makedirs(os.path.join(store, "gen-killed"))
        os.symlink("gen-killed", os.path.join(store, ".link-killed"))
        output.write_report(self.out, "[2]\n", "page 2")
        self.assertEqual(
            self.generations(), sorted([os.path.basename(str(folder.current(self.out))), "lock"])
        )
        # In a folder written in place, the temporaries of a killed report.
        os.makedirs(self.directory.name + "/plain")
        with open(os.path.join(self.directory.name, "plain", ".report-killed"), "w"):
            pass
        output.write_report(os.path.join(self.directory.name, "plain"), "[]\n", "page")
        self.assertEqual(
            sorted(os.listdir(os.path.join(self.directory.name, "plain"))),
            ["index.html", "verdicts.json"],
        )

    def test_a_folder_another_run_holds_is_refused_naming_it(self) -> None:
        plain = os.path.join(self.directory.name, "plain")
        os.makedirs(plain)
        # (case, the folder, how the other run holds it, what the refusal says)
        cases = [
            (
                "a generation link",
                self.out,
                lambda: folder.held(self.out, "layouts"),
                "layouts (process",
            ),
            (
                "a folder written in place",
                plain,
                lambda: folder.held_in_place(plain),
                "another run",
            ),
        ]
        for case, directory, holding, named in cases:
            with self.subTest(case), holding():
                with self.assertRaises(folder.Busy) as caught:
                    output.write_report(directory, "[]\n", "page")
                self.assertIn(f"is in use by {named}", str(caught.exception))
                self.assertFalse(os.path.exists(os.path.join(directory, "index.html")))


class InPlace(ReportRun):
    def test_an_interrupt_at_either_replace_waits_for_the_pair(self) -> None:
        os.makedirs(self.out)
        output.write_report(self.out, "[1]\n", "page 1")
        replace = os.replace
        previous = signal.signal(signal.SIGINT, console._interrupt)
        self.addCleanup(signal.signal, signal.SIGINT, previous)
        for which in (1, 2):
            calls: list[str] = []

            def interrupted(source: str, target: str) -> None:
                calls.append(target)
                if len(calls) == which:
                    os.kill(os.getpid(), signal.SIGINT)
                replace(source, target)

            with self.subTest(replace=which):
                signal.signal(signal.SIGINT, console._interrupt)
                with (
                    unittest.mock.patch.object(output.os, "replace", interrupted),
                    self.assertRaises(console.Interrupted),
                ):
                    output.write_report(self.out, f"[{which}]\n", f"page {which}")
                with open(os.path.join(self.out, "verdicts.json"), encoding="utf-8") as file:
                    self.assertEqual(file.read(), f"[{which}]\n")
                self.assertEqual(self.page(), f"page {which}")
                self.assertEqual(sorted(os.listdir(self.out)), ["index.html", "verdicts.json"])


if __name__ == "__main__":
    unittest.main()
