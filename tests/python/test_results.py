"""The types the report's steps share: where a placement starts in its line and what it
crosses."""

import unittest

from report.reading.results import Placement


class Placements(unittest.TestCase):
    def test_slot_and_the_boundaries_it_crosses(self) -> None:
        # (address, size, slot in its line, crosses a 64-byte line, crosses a 32-byte window)
        cases = [
            (48, 16, 48, False, False),
            (48, 17, 48, True, True),
            (16, 16, 16, False, False),
            (16, 17, 16, False, True),
            (0, 64, 0, False, True),
            (0x5000 + 64 * 3 + 32, 1, 32, False, False),
            (63, 1, 63, False, False),
            (63, 2, 63, True, True),
        ]
        for address, size, slot, line, window in cases:
            with self.subTest(address=address, size=size):
                spot = Placement(address, size)
                self.assertEqual(
                    (spot.slot, spot.crosses_line, spot.crosses_window), (slot, line, window)
                )


if __name__ == "__main__":
    unittest.main()
