"""Reading the results: the companion's JSON and measurements.json, checked, into the types the
report's steps share."""
