"""
Weak regions of a regression model
==================================

``WeakSpot`` scores a fitted model on the searched rows (here the test rows), then looks for the
regions of one or two features where the score is worse than ``threshold_ratio`` times the
overall score. The table lists each region with its bounds, its size and its score; ``show``
draws the same regions.
"""
# %%
# A gradient-boosting model on the "Friedman" data set, held out on 40% of the rows.
from sklearn.ensemble import HistGradientBoostingRegressor

from orvex.data.dataset_fetch import load_online_data
from orvex.data.split_maker import TrainTestSpliter
from orvex.diagnoser.frailty_scan import WeakSpot

data = load_online_data("Friedman")
names = [c for c in data.columns if c != "target"]
train_x, test_x, train_y, test_y = TrainTestSpliter(test_size=0.4, random_state=0).split(
    data[names].to_numpy(), data["target"].to_numpy())
model = HistGradientBoostingRegressor(max_iter=100, random_state=0).fit(train_x, train_y)

# %%
# Weak regions on one feature, found by histogram slicing of the test rows.
ws = WeakSpot(model, feature_names=names, method="histogram", min_support=50)
ws.fit(train_x, train_y, test_x, test_y, use_test=True)
ws.diagnose_result("X1")["data"]

# %%
# The test MSE per bin of X1 against the cut-off (the dashed line), each weak region numbered;
# below it, the rows whose error lies above and below the cut-off.
ws.show("X1")

# %%
# Weak regions on two features, the leaves of a shallow tree fitted to the test rows' scores:
# the weak-region map on X0 and X1.
tree = WeakSpot(model, feature_names=names, method="tree", min_support=50)
tree.fit(train_x, train_y, test_x, test_y, use_test=True)
tree.diagnose_result("X0", "X1")["data"]

# %%
tree.show("X0", "X1")
