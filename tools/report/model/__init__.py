"""The model and its judgement: the statistics, the placements' factors and their fit, the
machine's state, and the verdicts."""
