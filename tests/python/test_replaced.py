"""Files replaced whole, and files that belong together replaced together or not at all."""

import errno
import os
import signal
import tempfile
import unittest
import unittest.mock

from fixtures import replacing_fails

from tool_io import console, replaced

NAMES = ("first", "second", "third")


class Together(unittest.TestCase):
    def setUp(self) -> None:
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.folder = directory.name

    def put(self, name: str, content: str) -> None:
        with open(os.path.join(self.folder, name), "w", encoding="utf-8") as file:
            file.write(content)

    def contents(self) -> dict[str, str]:
        found = {}
        for name in sorted(os.listdir(self.folder)):
            with open(os.path.join(self.folder, name), encoding="utf-8") as file:
                found[name] = file.read()
        return found

    def test_every_file_is_replaced_in_its_order(self) -> None:
        # (case, the files there before)
        cases: list[tuple[str, list[str]]] = [
            ("none before", []),
            ("some before", ["first", "third"]),
        ]
        for case, before in cases:
            with self.subTest(case):
                for name in os.listdir(self.folder):
                    os.unlink(os.path.join(self.folder, name))
                for name in before:
                    self.put(name, "old")
                targets: list[str] = []
                rename = os.replace

                def replacing(source: str, target: str) -> None:
                    # Written beside its place, under a name the folder's clean-up knows.
                    self.assertEqual(os.path.dirname(source), self.folder)
                    self.assertTrue(os.path.basename(source).startswith(".t-"), source)
                    targets.append(os.path.basename(target))
                    rename(source, target)

                with unittest.mock.patch.object(replaced.os, "replace", replacing):
                    replaced.replace_together(
                        self.folder, {name: name.encode() for name in NAMES}, ".t-"
                    )
                self.assertEqual(targets, list(NAMES))
                self.assertEqual(self.contents(), {name: name for name in NAMES})

    def test_a_failed_replace_puts_back_those_before_it(self) -> None:
        # (the replace that fails, 1 the first; whether the file system has hard links; which
        # files were there before)
        cases = [
            (failing, links, before)
            for failing in (1, 2, 3)
            for links in (True, False)
            for before in (NAMES, ("second",))
        ]
        for failing, links, before in cases:
            with self.subTest(failing=failing, links=links, before=before):
                for name in os.listdir(self.folder):
                    os.unlink(os.path.join(self.folder, name))
                for name in before:
                    self.put(name, f"old {name}")
                with replacing_fails(failing, links), self.assertRaises(OSError) as caught:
                    replaced.replace_together(self.folder, {name: b"new" for name in NAMES}, ".t-")
                self.assertEqual(caught.exception.errno, errno.ENOSPC)
                # As they were, and no temporary left.
                self.assertEqual(self.contents(), {name: f"old {name}" for name in before})

    def test_a_write_that_fails_leaves_no_temporary(self) -> None:
        self.put("first", "old")
        with (
            unittest.mock.patch.object(
                replaced.os, "fdopen", side_effect=OSError(errno.EDQUOT, "Disk quota exceeded")
            ),
            self.assertRaises(OSError) as caught,
        ):
            replaced.replace_together(self.folder, {"first": b"new", "second": b"new"}, ".t-")
        self.assertEqual(caught.exception.errno, errno.EDQUOT)
        self.assertEqual(self.contents(), {"first": "old"})

    def test_a_link_put_back_is_the_link_it_was(self) -> None:
        self.put("target", "old")
        os.symlink("target", os.path.join(self.folder, "first"))
        with replacing_fails(2), self.assertRaises(OSError):
            replaced.replace_together(self.folder, {"first": b"new", "second": b"new"}, ".t-")
        self.assertEqual(os.readlink(os.path.join(self.folder, "first")), "target")
        self.assertEqual(self.contents(), {"first": "old", "target": "old"})

    def test_an_interrupt_waits_until_every_file_is_replaced(self) -> None:
        previous = signal.signal(signal.SIGINT, console._interrupt)
        self.addCleanup(signal.signal, signal.SIGINT, previous)
        rename = os.replace

        def interrupted(source: str, target: str) -> None:
            if target.endswith("first"):
                os.kill(os.getpid(), signal.SIGINT)
            rename(source, target)

        with (
            unittest.mock.patch.object(replaced.os, "replace", interrupted),
            self.assertRaises(console.Interrupted),
        ):
            replaced.replace_together(self.folder, {name: b"x" for name in NAMES}, ".t-")
        self.assertEqual(self.contents(), {name: "x" for name in NAMES})

    def test_what_it_writes_is_readable_as_the_umask_allows(self) -> None:
        umask = os.umask(0o027)
        self.addCleanup(os.umask, umask)
        replaced.replace_together(self.folder, {"first": b"x"}, ".t-")
        self.assertEqual(os.stat(os.path.join(self.folder, "first")).st_mode & 0o777, 0o640)


if __name__ == "__main__":
    unittest.main()
