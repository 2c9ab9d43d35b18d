// The docstrings of the methods every model family shares. Each example continues its
// class's example, which leaves a fitted `model` and its training rows `x`, `y`.
#pragma once

#include <string>

namespace orvex::models {

// The example holds only while fit returns self. Being a plain literal, this text is passed on
// directly, whereas the composed docs below need c_str().
inline constexpr const char* kFitDoc = R"doc(Fits the model on the rows of x and their responses y.

The settings are read now (as scikit-learn does), so a changed setting takes effect at the
next fit; what an earlier fit left is replaced.

Parameters
----------
x : Table
    The features, n rows by p columns of numbers (an array or a DataFrame); no NaN or inf.
y : Column
    The n responses: numbers for a regressor, class labels for a classifier.

Returns
-------
self : the fitted model

Raises
------
ValueError
    x is not two-dimensional or holds text, NaN or inf (the column named); y has another
    length or missing values; a setting is out of its range (the setting named).
TypeError
    A setting of the wrong kind (e.g. a text where a list is taken).

Examples
--------
>>> model.fit(x, y) is model
True
)doc";

// A method on the rows of x: its summary, its Returns lines and its example, around the
// parameter and the refusals every such method shares.
inline std::string rows_method_doc(const char* summary, const char* returns, const char* example) {
    // The pieces are joined as they are, so their line ends matter. `returns` must end with a
    // newline: the next literal opens with another, and the two make the blank line before Raises.
    // `example` follows its underline directly and must not start with a newline.
    return std::string(summary) + R"doc(

Parameters
----------
x : Table
    Rows with the columns the model was fitted on.

Returns
-------
)doc" + returns + R"doc(
Raises
------
sklearn.exceptions.NotFittedError
    The model is not fitted yet.
ValueError
    x has another number of columns than at fit, or holds text, NaN or inf.

Examples
--------
)doc" + example;
}

// An inline variable is one object shared by all the sources that include this header, and it
// lives as long as the module, so its c_str() pointer stays valid after registration. The example
// needs at least three training rows.
inline const std::string kPredictDoc = rows_method_doc(
    "The predicted response of each row of x.",
    "prediction : numpy.ndarray of shape (n,)\n"
    "    Numbers for a regressor; for a classifier the class labels (those of `classes_`).\n",
    ">>> model.predict(x[:3]).shape\n(3,)\n");

// For a family whose classifier gives one log-odds value per row, hence the single shape (n,).
// Where k > 2 classes give k columns, kClassesDecisionDoc applies.
inline const std::string kDecisionDoc = rows_method_doc(
    "The raw output of each row of x: the prediction of a regressor, the log-odds of a classifier.",
    "output : numpy.ndarray of shape (n,)\n"
    "    A two-class classifier gives the log-odds of the second class (that of `classes_[1]`).\n",
    ">>> model.decision_function(x[:3]).shape\n(3,)\n");

// For the families whose classifiers take more than two classes (GLM, ReluDNN).
inline const std::string kClassesDecisionDoc = rows_method_doc(
    "The raw output of each row of x: the prediction of a regressor, the log-odds of a classifier.",
    "output : numpy.ndarray of shape (n,) or (n, k)\n"
    "    Shape (n,) for a regressor and for a classifier of two classes: there the log-odds of the\n"
    "    second class (that of `classes_[1]`). Shape (n, k) for a classifier of k > 2 classes: one\n"
    "    column per class in the order of `classes_`, whose softmax across a row is `predict_proba`.\n",
    ">>> model.decision_function(x[:3]).shape\n(3,)\n");

// The 2 in the example's shape is the number of classes, so the class's own example has to fit a
// two-class y.
inline const std::string kProbaDoc = rows_method_doc(
    "The probability of each class for each row of x.",
    "probability : numpy.ndarray of shape (n, k)\n"
    "    One column per class, in the order of `classes_`; each row sums to 1.\n",
    ">>> model.predict_proba(x[:3]).shape\n(3, 2)\n");

// The example also needs np from the class's example. It compares with allclose because summing
// the terms in another order can change the last digits. With an intercept of 0.5 and
// contributions 0.2 and -0.1, the raw output is 0.6.
inline const std::string kTermsDoc = rows_method_doc(
    "Each term's contribution to the raw output of each row of x.",
    "contributions : numpy.ndarray of shape (n, terms)\n"
    "    One column per term of `term_names_`: the main effects in feature order, then the pairs.\n"
    "    `intercept_` plus a row's sum is its `decision_function` value.\n",
    ">>> contributions = model.term_contributions(x)\n"
    ">>> bool(np.allclose(model.intercept_ + contributions.sum(axis=1), model.decision_function(x)))\n"
    "True\n");

// scikit-learn marks a leaf with -1 in children_left, so the example shows that each returned
// index is a leaf and not an inner node.
inline const std::string kApplyDoc = rows_method_doc(
    "The leaf each row of x falls in.",
    "leaves : numpy.ndarray of shape (n,)\n"
    "    Node indices of `tree_`.\n",
    ">>> leaves = model.apply(x[:3])\n"
    ">>> bool((model.tree_.children_left[leaves] == -1).all())\n"
    "True\n");

// The example compares with node_count instead of printing the shape, since the number of nodes
// depends on the fitted tree. A row whose leaf lies three splits below the root has four ones, for
// the root and the leaf are both counted.
inline const std::string kPathDoc = rows_method_doc(
    "The nodes each row of x passes, from the root to its leaf.",
    "path : scipy.sparse.csr_matrix of shape (n, nodes)\n"
    "    Entry (i, j) is 1 where row i passes node j of `tree_`.\n",
    ">>> model.decision_path(x[:3]).shape == (3, model.tree_.node_count)\n"
    "True\n");

}  // namespace orvex::models
