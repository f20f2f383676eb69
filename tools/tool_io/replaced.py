"""Files replaced whole: each written beside its place under a temporary name and renamed over
it, and files that belong together replaced together, so that no reader finds a new one beside
an old one."""

import contextlib
import os
import tempfile
from collections.abc import Mapping

from tool_io import console
from tool_io.folder import readable


def written_temporary(directory: str, content: bytes, prefix: str) -> str:
    """A new file beside the one it will replace, readable as the umask allows."""
    handle, temporary = tempfile.mkstemp(dir=directory, prefix=prefix)
    try:
        with os.fdopen(handle, "wb") as file:
            file.write(content)
        readable(temporary)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        raise
    return temporary


def kept_copy(path: str, beside: str, prefix: str) -> str | None:
    """A second name for the file at path, to put it back from; None if there is none."""
    if not os.path.lexists(path):
        return None
    kept = beside + ".old"
    try:
        os.link(path, kept, follow_symlinks=False)
    except OSError:
        # A file system without hard links: a copy of its bytes does as well.
        with open(path, "rb") as file:
            return written_temporary(os.path.dirname(beside), file.read(), prefix)
    return kept


def replace_together(directory: str, contents: Mapping[str, bytes], prefix: str) -> None:
    """The files of contents, by name in directory, replaced in their order, or none of them:
    each is written whole under a temporary name starting with prefix first, and every one but
    the last is kept under a second name; if a later one then cannot be replaced, the earlier
    ones go back (or go, where there were none). No interrupt comes between them. Raises the
    OSError that stopped it."""
    paths = [os.path.join(directory, name) for name in contents]
    made: list[str] = []
    with console.uninterrupted():
        try:
            for content in contents.values():
                made.append(written_temporary(directory, content, prefix))
            temporaries = list(made)
            kept: list[str | None] = []
            for path, temporary in zip(paths[:-1], temporaries):
                copy = kept_copy(path, temporary, prefix)
                kept.append(copy)
                if copy:
                    made.append(copy)
            replaced = 0
            try:
                for path, temporary in zip(paths, temporaries):
                    os.replace(temporary, path)
                    replaced += 1
            except BaseException:
                for path, copy in reversed(list(zip(paths[:replaced], kept))):
                    if copy:
                        os.replace(copy, path)
                    else:
                        os.unlink(path)
                raise
        finally:
            for temporary in made:
                with contextlib.suppress(FileNotFoundError):
                    os.unlink(temporary)
