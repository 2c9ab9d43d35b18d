"""Plain faults a user makes, one per line marked as a fault: mypy, reading the package's stubs,
must report at least nine of the ten (test_typed_examples.py). The other lines are right.
Not a test module: it is only type-checked, never run."""
import numpy as np
import pandas as pd
from sklearn.linear_model import LinearRegression

from orvex.diagnoser.frailty_scan import WeakSpot
from orvex.diagnoser.gap_probe import OverFit
from orvex.diagnoser.resilience import Resilience
from orvex.diagnoser.score_audit import Performance
from orvex.workflow.experiment import DataSet, Experiment

x = np.zeros((10, 2))
y = np.zeros(10)
frame = pd.DataFrame(x, columns=["a", "b"])
model = LinearRegression().fit(x, y)

ws = WeakSpot(model, feature_names=["a", "b"], min_support=5)
ws.fit(x, y, x, y)
ws.test_x = frame
WeakSpot(model, feature_name=["a", "b"])  # fault: a misspelt keyword
WeakSpot(model, min_support="30")  # fault: a text where an integer belongs
ws.fit(x, y, x)  # fault: test_y is missing
ws.fit(x, y, x, y, use_tests=True)  # fault: a misspelt keyword of a method
ws.fitt(x, y, x, y)  # fault: a misspelt method
ws.fit(0.5, y, x, y)  # fault: a number where a table belongs
OverFit(model, threshold_ratio=[1.2])  # fault: a list where a number belongs
Resilience(model).fit(x)  # fault: the response is missing
Performance(model, x)  # fault: one argument too many
exp = Experiment(DataSet(frame.assign(t=y), "t"), test_ratio="0.2")  # fault: a text where a number belongs
