"""
Two models side by side
=======================

An ``Experiment`` holds a data set at a fixed train/test split and the models registered on it.
``CompareAPI`` computes a diagnostic for several registered models at once and draws them in
one figure: here their accuracy, their gap curves along a feature and their score on the
worst-scored share of the test rows.
"""
# %%
# A linear model and a boosting model, registered by name on one split.
from sklearn.ensemble import HistGradientBoostingRegressor
from sklearn.linear_model import LinearRegression

from orvex.data.dataset_fetch import load_online_data
from orvex.workflow.compare_api import CompareAPI
from orvex.workflow.experiment import DataSet, Experiment

data = load_online_data("Friedman")
exp = Experiment(DataSet(data, "target"), test_ratio=0.4, random_state=0)
train_x, train_y = exp.data.x[exp.tr_idx], exp.data.y[exp.tr_idx]
exp.register_model(LinearRegression().fit(train_x, train_y), "linear")
exp.register_model(HistGradientBoostingRegressor(max_iter=100, random_state=0).fit(train_x, train_y), "boosting")
exp.get_Regboard("MSE")

# %%
# Accuracy of both models on the training and test rows.
api = CompareAPI(experiment=exp, model=["linear", "boosting"])
api.accuracy()
api.accuracy_plot("MSE")

# %%
# Each model's gap between test and training score along X0 (histogram bins).
api.overfit("X0", "histogram", 1.1, 10)
api.overfit_perf()

# %%
# The score on the worst-scored share of the test rows, share by share.
api.resilience("X1")
api.resilience_perf()
