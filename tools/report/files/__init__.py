"""The report's files: the page with its charts, and verdicts.json, replaced together."""
