"""
Resilience, reliability and robustness
======================================

A diagnosis desk runs each diagnostic of one registered model through its experiment and draws
it by a show name. Resilience scores the model on its worst-scored share of the test rows;
reliability gives split-conformal intervals for a regressor (calibration for a classifier);
robustness scores it under growing Gaussian noise on its numeric features.
"""
# %%
# A boosting model registered on the "Friedman" data.
from sklearn.ensemble import HistGradientBoostingRegressor

from orvex.data.dataset_fetch import load_online_data
from orvex.workflow.checkup_desk import CheckupDesk
from orvex.workflow.experiment import DataSet, Experiment

data = load_online_data("Friedman")
exp = Experiment(DataSet(data, "target"), test_ratio=0.4, random_state=0)
model = HistGradientBoostingRegressor(max_iter=100, random_state=0)
exp.register_model(model.fit(exp.data.x[exp.tr_idx], exp.data.y[exp.tr_idx]), "boosting")
desk = CheckupDesk(exp, "boosting")

# %%
# The score on the worst-scored 10%, 20%, ... of the test rows.
desk.model_diagnose("resilience_perf", immu_feature="X1")

# %%
# How the worst-scored 10% of the rows differ from the rest along X1.
desk.model_diagnose("resilience_shift_density", immu_feature="X1", target_feature="X1", alpha=0.1)

# %%
# Conformal interval widths along X1: where the model is least sure of its predictions.
desk.model_diagnose("reliability_marginal", target_feature="X1")

# %%
# The test score as noise grows on every numeric feature.
desk.model_diagnose("robustness_perf")

# %%
# A nearest-neighbour classifier on the "CoCircles" data: its calibration curve before and after
# isotonic calibration.
from sklearn.neighbors import KNeighborsClassifier  # noqa: E402

# Its target holds 0.0 and 1.0, so the task is named.
circles = Experiment(DataSet(load_online_data("CoCircles"), "target", task_type="Classification"),
                     test_ratio=0.4, random_state=0)
clf = KNeighborsClassifier(n_neighbors=30)
circles.register_model(clf.fit(circles.data.x[circles.tr_idx], circles.data.y[circles.tr_idx]), "neighbours")
CheckupDesk(circles, "neighbours").model_diagnose("reliability_calibration")
