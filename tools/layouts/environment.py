"""The environment of the processes the runner starts: its own, without the allocator's
tunables. Huge pages for the heap (GLIBC_TUNABLES=glibc.malloc.hugetlb=1) made the cold pass
57% faster for both forms on a shared 15-CPU virtual machine; a setting the shell happens to
carry should not move one run's times against another's."""

import re
from typing import Dict, List, Mapping

ALLOCATOR_TUNABLE = re.compile(r"GLIBC_TUNABLES|MALLOC_.*")


def allocator_tunables(environment: Mapping[str, str]) -> List[str]:
    """The names of the allocator's tunables set in environment, sorted."""
    return sorted(name for name in environment if ALLOCATOR_TUNABLE.fullmatch(name))


def cleared(environment: Mapping[str, str]) -> Dict[str, str]:
    """environment without the allocator's tunables."""
    return {k: v for k, v in environment.items() if not ALLOCATOR_TUNABLE.fullmatch(k)}


def cleared_line(names: List[str]) -> str:
    return f"cleared the allocator's tunables {', '.join(names)} for every process it starts"
