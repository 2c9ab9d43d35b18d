"""Data sets, splitting and profiling."""
