"""How a figure is written in a cell of a table, on the page and on the terminal."""

Row = tuple[str, ...]


def number(value: float | None, digits: int = 3) -> str:
    return "n/a" if value is None else f"{value:.{digits}f}"


def p_cell(value: float | None) -> str:
    """A p-value in three significant figures, however small."""
    return "n/a" if value is None else f"{value:.3g}"
