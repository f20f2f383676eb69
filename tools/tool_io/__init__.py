"""What the layout runner and the report both do at their edges: the console, the input files
they read, the files and report folders they write, and what measurements.json is to both.

The two tools import this package and never each other."""
