"""The report's words and tables, for the terminal and the page."""
