"""A report folder as a user opens it: a link to a generation, a folder that holds all of one
run (measurements.json and its processes-* results, index.html and verdicts.json), replaced by
one rename of a new link, so that no reader ever sees part of a new report beside part of an
older one. The generations and the folder's lock live beside the link, in .NAME.generations/.

A folder that is not such a link (one a user made, or the report folder of an earlier version
before the layout runner takes it over) is written in place."""

import contextlib
import fcntl
import os
import shutil
import tempfile
import time
from collections.abc import Iterable, Iterator

from tool_io import console
from tool_io.measurements_file import NAME as MEASUREMENTS

GENERATION_PREFIX = "gen-"
LINK_PREFIX = ".link-"
LOCK_FILE = "lock"
# Names in the store no clean-up removes: finished measurements a failure kept from being shown,
# and an earlier version's folder while the link takes its place.
KEPT_PREFIX = "kept-"
EARLIER_PREFIX = "earlier-"
# What the tools leave in a folder while they write it.
RUNNER_TEMPORARIES = ".layouts-"
REPORT_TEMPORARIES = ".report-"
TEMPORARY_PREFIXES = (RUNNER_TEMPORARIES, REPORT_TEMPORARIES)
# What a report folder holds, which the layout runner may take over.
REPORT_FILES = (MEASUREMENTS, "index.html", "verdicts.json")
REPORT_PREFIXES = ("processes-", *TEMPORARY_PREFIXES)


class Busy(Exception):
    """Another run holds the folder; the message is one line naming it."""


class NotAReportFolder(Exception):
    """A folder that holds more than a report; the message is one line."""


def store(path: str) -> str:
    """Where the generations of the folder at path live."""
    parent, name = os.path.split(os.path.abspath(path))
    return os.path.join(parent, f".{name}.generations")


def is_generation_link(path: str) -> bool:
    if not os.path.islink(path):
        return False
    head, name = os.path.split(os.readlink(path))
    return head == os.path.basename(store(path)) and name.startswith(GENERATION_PREFIX)


def current(path: str) -> str | None:
    """The generation the link at path names; None where path is no such link."""
    if not is_generation_link(path):
        return None
    return os.path.join(store(path), os.path.basename(os.readlink(path)))


def in_generations(path: str) -> bool:
    """Whether what is written to path goes into a new generation: where path is a generation
    link or does not exist yet. Any other folder is written in place."""
    return is_generation_link(path) or not os.path.lexists(path)


def claimed(path: str) -> str:
    """The path a run may make a generation link of: path, or where a link of the user's own
    leads. Raises NotAReportFolder where that is a file or a folder holding anything else than
    a report."""
    if os.path.islink(path) and not is_generation_link(path):
        path = os.path.realpath(path)
    if in_generations(path):
        return path
    if not os.path.isdir(path):
        raise NotAReportFolder(f"{path}: not a folder")
    others = sorted(n for n in os.listdir(path) if not is_report_file(n))
    if others:
        raise NotAReportFolder(
            f"{path} holds {others[0]}, which is no part of a report: give -o a new folder"
        )
    return path


def is_report_file(name: str) -> bool:
    return name in REPORT_FILES or name.startswith(REPORT_PREFIXES)


def holder(prog: str) -> str:
    return f"{prog} (process {os.getpid()}, started {time.strftime('%H:%M:%S')})"


@contextlib.contextmanager
def held(path: str, prog: str) -> Iterator[None]:
    """The generations of path for this run alone. Raises Busy, naming the run that holds
    them, rather than wait: a run takes minutes, and one that waits looks like one that hangs."""
    os.makedirs(store(path), exist_ok=True)
    lock = os.open(os.path.join(store(path), LOCK_FILE), os.O_RDWR | os.O_CREAT, 0o666)
    try:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            other = os.pread(lock, 200, 0).decode("utf-8", "replace").strip() or "another run"
            raise Busy(f"{path} is in use by {other}; run again once it has finished") from None
        os.ftruncate(lock, 0)
        os.pwrite(lock, holder(prog).encode(), 0)
        yield
    finally:
        os.close(lock)


@contextlib.contextmanager
def held_in_place(directory: str) -> Iterator[None]:
    """A folder written in place, for this run alone; raises Busy."""
    lock = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
    try:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            raise Busy(
                f"{directory} is in use by another run; run again once it has finished"
            ) from None
        yield
    finally:
        os.close(lock)


def readable(path: str) -> None:
    """What mkstemp and mkdtemp make is private; a report is for reading like any other file."""
    umask = os.umask(0)
    os.umask(umask)
    os.chmod(path, (0o777 if os.path.isdir(path) else 0o666) & ~umask)


def new_generation(path: str) -> str:
    """An empty generation of path, named by its time so that a listing reads in order."""
    prefix = GENERATION_PREFIX + time.strftime("%Y%m%d-%H%M%S-")
    made = tempfile.mkdtemp(dir=store(path), prefix=prefix)
    readable(made)
    return made


def carry_over(source: str, generation: str, leave: Iterable[str]) -> None:
    """The files of source but those named, in the new generation: second names of the same
    files where the file system has them, copies where it has not."""
    left = set(leave)
    for name in os.listdir(source):
        if name in left or name.startswith(TEMPORARY_PREFIXES):
            continue
        old, new = os.path.join(source, name), os.path.join(generation, name)
        if os.path.isdir(old) and not os.path.islink(old):
            shutil.copytree(old, new, symlinks=True, copy_function=_link_or_copy)
        else:
            _link_or_copy(old, new)


def _link_or_copy(source: str, target: str) -> None:
    try:
        os.link(source, target, follow_symlinks=False)
    except OSError:
        shutil.copy2(source, target, follow_symlinks=False)


def publish(path: str, generation: str) -> None:
    """Points path at generation in one rename, then removes the generations no longer named;
    a folder of an earlier version at path is moved aside for the rename, and removed after it.
    Only under held().

    Raises only before the rename, with path as it was, the earlier folder put back. Once path
    names generation the run is done: the clean-up runs with interrupts held back, which are
    then dropped, and what it cannot remove the next run does."""
    generations = store(path)
    link = os.path.join(generations, LINK_PREFIX + _token())
    os.symlink(os.path.join(os.path.basename(generations), os.path.basename(generation)), link)
    earlier = None
    with console.uninterrupted():
        try:
            if os.path.isdir(path) and not os.path.islink(path):
                # Under a name no clean-up takes until the link is in its place.
                moved = os.path.join(generations, EARLIER_PREFIX + _token())
                os.rename(path, moved)
                earlier = moved
            os.replace(link, path)
        except BaseException:
            with contextlib.suppress(OSError):
                os.unlink(link)
            if earlier:
                os.rename(earlier, path)
            raise
        with contextlib.suppress(OSError):
            if earlier:
                _remove(earlier)
            clean(path)
        console.drop_held_interrupts()


def keep(path: str, generation: str) -> str:
    """A generation of finished measurements that a failure keeps from being shown, under a
    name no clean-up takes, for the user to report by hand or remove: where it now is."""
    kept = os.path.join(store(path), KEPT_PREFIX + os.path.basename(generation))
    try:
        os.rename(generation, kept)
    except OSError:
        return generation
    return kept


def _token() -> str:
    return os.urandom(6).hex()


def clean(path: str, keep: Iterable[str] = ()) -> None:
    """Removes what no link names: generations of earlier reports, of runs that were killed or
    failed, and links never put in place. Only under held(), so that no run in progress loses
    its own."""
    generations = store(path)
    kept = {os.path.basename(g) for g in (current(path), *keep) if g}
    with contextlib.suppress(FileNotFoundError):
        for name in os.listdir(generations):
            if name in kept or not name.startswith((GENERATION_PREFIX, LINK_PREFIX)):
                continue
            _remove(os.path.join(generations, name))


def clean_temporaries(directory: str) -> None:
    """What runs killed while they wrote a folder in place left there. Only under
    held_in_place()."""
    for name in os.listdir(directory):
        if name.startswith(TEMPORARY_PREFIXES):
            _remove(os.path.join(directory, name))


def _remove(entry: str) -> None:
    if os.path.isdir(entry) and not os.path.islink(entry):
        shutil.rmtree(entry, ignore_errors=True)
    else:
        with contextlib.suppress(OSError):
            os.unlink(entry)


def scratch(directory: str) -> str:
    """A folder beside the report's files for temporaries of the run itself."""
    made = store(directory) if in_generations(directory) else directory
    os.makedirs(made, exist_ok=True)
    return made
