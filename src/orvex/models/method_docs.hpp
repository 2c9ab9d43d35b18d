// The docstrings of the methods every model family shares. Each example continues its
// class's example, which leaves a fitted `model` and its training rows `x`, `y`.
#pragma once

namespace orvex::models {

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

inline constexpr const char* kPredictDoc = R"doc(The predicted response of each row of x.

Parameters
----------
x : Table
    Rows with the columns the model was fitted on.

Returns
-------
prediction : numpy.ndarray of shape (n,)
    Numbers for a regressor; for a classifier the class labels (those of `classes_`).

Raises
------
sklearn.exceptions.NotFittedError
    The model is not fitted yet.
ValueError
    x has another number of columns than at fit, or holds text, NaN or inf.

Examples
--------
>>> model.predict(x[:3]).shape
(3,)
)doc";

inline constexpr const char* kDecisionDoc = R"doc(The raw output of each row of x: the prediction of a regressor, the log-odds of a classifier.

Parameters
----------
x : Table
    Rows with the columns the model was fitted on.

Returns
-------
output : numpy.ndarray of shape (n,)
    A two-class classifier gives the log-odds of the second class (that of `classes_[1]`).

Raises
------
sklearn.exceptions.NotFittedError
    The model is not fitted yet.
ValueError
    x has another number of columns than at fit, or holds text, NaN or inf.

Examples
--------
>>> model.decision_function(x[:3]).shape
(3,)
)doc";

inline constexpr const char* kProbaDoc = R"doc(The probability of each class for each row of x.

Parameters
----------
x : Table
    Rows with the columns the model was fitted on.

Returns
-------
probability : numpy.ndarray of shape (n, k)
    One column per class, in the order of `classes_`; each row sums to 1.

Raises
------
sklearn.exceptions.NotFittedError
    The model is not fitted yet.
ValueError
    x has another number of columns than at fit, or holds text, NaN or inf.

Examples
--------
>>> model.predict_proba(x[:3]).shape
(3, 2)
)doc";

inline constexpr const char* kTermsDoc = R"doc(Each term's contribution to the raw output of each row of x.

Parameters
----------
x : Table
    Rows with the columns the model was fitted on.

Returns
-------
contributions : numpy.ndarray of shape (n, terms)
    One column per term of `term_names_`: the main effects in feature order, then the pairs.
    `intercept_` plus a row's sum is its `decision_function` value.

Raises
------
sklearn.exceptions.NotFittedError
    The model is not fitted yet.
ValueError
    x has another number of columns than at fit, or holds text, NaN or inf.

Examples
--------
>>> contributions = model.term_contributions(x)
>>> bool(np.allclose(model.intercept_ + contributions.sum(axis=1), model.decision_function(x)))
True
)doc";

}  // namespace orvex::models
