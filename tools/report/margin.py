"""What counts as equal: how far apart two forms may be and still be equal, and the words of
that verdict. Light, so that the command line can read it before the statistics load."""

# In percent, either way, and the range a verdict can be worded in.
MARGIN_PERCENT = 3.0
MARGINS = (0.1, 50.0)


def equal_within(margin_percent: float) -> str:
    return f"equal within {margin_percent:g}%"
