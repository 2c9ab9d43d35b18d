// orvex.diagnoser.score_audit: train and test scores of fitted models.
#include "module.hpp"

#include "glue/module.hpp"

// Runs once when Python first imports the extension: binds the numpy, scikit-learn, pandas and
// plotting names into the module, then has each register function add its classes, and sets the
// public names last, once those exist.
PYBIND11_MODULE(score_audit, m) {
    namespace py = pybind11;
    using namespace orvex::score_audit;
    orvex::glue::set_this_module(m);

    // Library names, in the order the module binds them.
    using orvex::glue::bind_from;
    using orvex::glue::bind_module;
    bind_module(m, "np", "numpy");
    bind_module(m, "plt", "matplotlib.pylab");
    // Performance's metric tables hold these functions as strings, such as "recall_score", and
    // look them up with G(m.fn) while scoring, so a renamed metric must change in both places.
    bind_from(m, "sklearn.metrics",
              {"mean_squared_error", "mean_absolute_error", "r2_score", "roc_auc_score", "precision_recall_curve",
               "roc_curve", "confusion_matrix", "accuracy_score", "precision_score", "recall_score", "f1_score",
               "log_loss"});
    bind_module(m, "pd", "pandas");
    bind_module(m, "sns", "seaborn");
    bind_from(m, "IPython.display", {"display"});
    bind_from(m, "sklearn.base", {"is_regressor", "is_classifier"});
    bind_from(m, "matplotlib.lines", {"Line2D"});

    // Classes, in creation order.
    register_performance(m);
    register_performance_comp(m);
    register_accuracy_graph(m);
    register_dask_steps(m);
    orvex::glue::set_public_names(m);
}
