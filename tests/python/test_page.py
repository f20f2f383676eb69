"""The page, made from its template with every outside string escaped."""

import unittest

from fixtures import HOSTILE, analysed, pair, results, spaced

from report import page


class Page(unittest.TestCase):
    def test_outside_text_is_escaped_on_the_page(self) -> None:
        builds = analysed(results(pair(spaced(2.0), spaced(3.0)), HOSTILE))
        text = page.render(builds)
        self.assertNotIn("<script", text)
        self.assertNotIn("<b>host", text)
        self.assertNotIn("<i>", text)
        self.assertIn("&lt;script&gt;", text)
        self.assertEqual(builds[0].verdicts[0].build, HOSTILE["compiler"])

    def test_sections_of_each_build(self) -> None:
        builds = analysed(
            results(pair(spaced(2.0), spaced(3.0)), {"compiler": "first"}),
            results(pair(spaced(2.0, 3), spaced(3.0, 3)), {"compiler": "second"}),
        )
        text = page.render(builds)
        for fragment in (
            '<table id="verdicts">',
            '<svg id="chart-times"',
            '<table id="decomposition">',
            '<table id="program-spread">',
            '<svg id="chart-layouts"',
            '<table id="layouts-1">',
            '<h2 id="counts">',
            '<h2 id="machine-code">',
            "<li>second: fewer than 9 repetitions (3)",
        ):
            self.assertIn(fragment, text)
        for label in ("first", "second"):
            self.assertIn(f"<h3>{label}</h3>", text)
        # Neither build has the passes the decomposition needs, so it has no chart.
        self.assertNotIn("chart-decomposition", text)
        # Two routines a build without machine code, and no counts from a single results file.
        self.assertEqual(text.count('<p class="missing">'), 5)


if __name__ == "__main__":
    unittest.main()
