"""orvex: diagnosing fitted machine-learning models on tabular data."""


class FeatureError(ValueError, IndexError):
    """A feature name that is not among the known names, or a column that x lacks."""
