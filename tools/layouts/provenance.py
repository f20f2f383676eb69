"""Where the measurements come from, as measurements.json records it."""

import socket
from typing import Dict, Optional

from tool_io.input_file import parse_json


def provenance(commit: Optional[str], date: str, user_results: str) -> Dict[str, str]:
    """Where the measurements come from: the source's commit, the machine, when, and how the
    measured code was built, as the user's build says in its results."""
    context = parse_json(user_results).get("context")
    context = context if isinstance(context, dict) else {}

    def said(key: str) -> str:
        value = context.get(key)
        return value if isinstance(value, str) and value else "unknown"

    return {
        "commit": commit or said("commit"),
        "host": socket.gethostname() or "unknown",
        "date": date,
        "compiler": said("compiler"),
        "flags": said("cxx_flags"),
    }
