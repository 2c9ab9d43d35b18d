"""orvex: diagnosing fitted machine-learning models on tabular data."""

from orvex.errors import FeatureError

__all__ = ["FeatureError"]
