"""
Overfit regions
===============

``OverFit`` gives every test row a gap: its score minus the mean training score of its nearest
training rows. Regions of one or two features whose mean gap stands above ``threshold_ratio``
times the overall gap are the regions where the model learnt its training rows better than it
generalises.
"""
# %%
# A nearest-neighbour regressor on the "Friedman" data: it fits its training rows closer in some
# regions than in others.
from sklearn.neighbors import KNeighborsRegressor

from orvex.data.dataset_fetch import load_online_data
from orvex.data.split_maker import TrainTestSpliter
from orvex.diagnoser.gap_probe import OverFit

data = load_online_data("Friedman")
names = [c for c in data.columns if c != "target"]
train_x, test_x, train_y, test_y = TrainTestSpliter(test_size=0.4, random_state=0).split(
    data[names].to_numpy(), data["target"].to_numpy())
model = KNeighborsRegressor(n_neighbors=10).fit(train_x, train_y)

# %%
# Overfit regions on one feature, found by histogram slicing of the gaps.
of = OverFit(model, feature_names=names, method="histogram")
of.fit(train_x, train_y, test_x, test_y)
of.diagnose_result("X3")["data"]

# %%
of.show("X3")

# %%
# A tree over the gaps on two features; the neighbour search is kept from the first query.
tree = OverFit(model, feature_names=names, method="tree")
tree.fit(train_x, train_y, test_x, test_y)
tree.diagnose_result("X3", "X4")["data"]

# %%
tree.show("X3", "X4")
