// The docstrings of the data plots. Each class's example builds a small frame and the plot;
// its method's example continues it.
#pragma once

namespace orvex::profiling {

// The frame every example draws from: two numeric columns and a text one.
#define ORVEX_PROFILING_FRAME                                                                         \
    ">>> import numpy as np, pandas as pd\n"                                                          \
    ">>> rng = np.random.default_rng(0)\n"                                                            \
    ">>> frame = pd.DataFrame({\"age\": rng.integers(20, 60, 60), \"income\": rng.normal(50, 10, 60),\n" \
    "...                       \"city\": rng.choice([\"north\", \"south\"], 60)})\n"

// What the plots drawn by a feature's type take, and the example's types.
#define ORVEX_META_PLOT_REFERENCE                                                                    \
    "Parameters\n"                                                                                    \
    "----------\n"                                                                                    \
    "data : pandas.DataFrame\n"                                                                       \
    "    The frame.\n"                                                                                \
    "meta_info : dict\n"                                                                              \
    "    {column label: {\"type\": \"numerical\" or \"categorical\"}}.\n"                             \
    "\n"                                                                                              \
    "Examples\n"                                                                                      \
    "--------\n" ORVEX_PROFILING_FRAME
// Kept apart from the block above because each class's own import line goes between the two. The
// keys must match the columns of the shared frame: a column added there needs its type here, since
// a column that `meta_info` does not describe is documented as a KeyError.
#define ORVEX_META_INFO_EXAMPLE                                                                      \
    ">>> meta = {\"age\": {\"type\": \"numerical\"}, \"income\": {\"type\": \"numerical\"},\n"       \
    "...         \"city\": {\"type\": \"categorical\"}}\n"

// What the leaf plots' constructors take.
#define ORVEX_LEAF_PARAMETERS                                                                        \
    "Parameters\n"                                                                                    \
    "----------\n"                                                                                    \
    "data : pandas.DataFrame\n"                                                                       \
    "    The frame; a feature is addressed by its column label.\n"                                    \
    "\n"

// The two-feature leaf plots' arguments and what they give.
#define ORVEX_PAIR_PLOT_REFERENCE                                                                    \
    "Parameters\n"                                                                                    \
    "----------\n"                                                                                    \
    "feature_name0, feature_name1 : str\n"                                                            \
    "    The two column labels.\n"                                                                    \
    "figsize : (Number, Number), default (8, 6)\n"                                                    \
    "    The figure's size in inches (grown to fit many labels).\n"                                   \
    "\n"                                                                                              \
    "Returns\n"                                                                                       \
    "-------\n"                                                                                       \
    "figure : matplotlib.figure.Figure or None\n"                                                     \
    "    None (a sentence displayed) when a column holds no value to draw.\n"                         \
    "\n"                                                                                              \
    "Raises\n"                                                                                        \
    "------\n"                                                                                        \
    "FeatureError\n"                                                                                  \
    "    A label that is no column (the message lists the columns).\n"                                \
    "\n"                                                                                              \
    "Examples\n"                                                                                      \
    "--------\n"

// The compiler joins adjacent literals once the macros are expanded, so the pieces must stand in
// the order the example runs: frame, import, `meta`, then the constructor that reads both. Each
// piece ends in its own \n; without one, two lines of the docstring would run together.
inline constexpr const char* kUnivariateDoc =
    "One feature's distribution, drawn by its type in `meta_info`.\n"
    "\n"
    "A numerical feature gets a density histogram (20 bins) with its kernel density curve, a\n"
    "categorical one a bar per value.\n"
    "\n"
    ORVEX_META_PLOT_REFERENCE
    ">>> from orvex.data.profiling import UnivariatePlot\n"
    ORVEX_META_INFO_EXAMPLE
    ">>> plot = UnivariatePlot(frame, meta)\n";

// A raw literal keeps quotes and line breaks as typed, but no macro is expanded inside it, so the
// sections are written out here. The example uses `plot` from kUnivariateDoc and must run after it
// in the same namespace. A list is asked for because a text is a sequence too: the first item of
// "income" would be "i".
inline constexpr const char* kUnivariatePlotDoc = R"doc(Draws the first feature of `selected_feature`.

Parameters
----------
selected_feature : Names
    A list whose first item is the feature's label.
figsize : (Number, Number), default (6, 6)
    The figure's size in inches.

Returns
-------
figure : matplotlib.figure.Figure or None
    None when `meta_info` gives the feature another type (or it holds no value to draw,
    said in a sentence).

Raises
------
FeatureError
    The label is no column (the message lists the columns), or the list is empty.
KeyError
    A column `meta_info` does not describe.
TypeError
    `selected_feature` is a text rather than a list.

Examples
--------
>>> type(plot.plot(["income"])).__name__
'Figure'
)doc";

// The order of the two labels picks the drawing, not just the axes. With the example's types,
// ["city", "income"] is categorical then numerical and gives vertical boxes, while ["income",
// "city"] gives horizontal ones. The example binds the name `plot` again, so where the docstrings
// share a namespace this one must run directly before its method's.
inline constexpr const char* kBivariateDoc =
    "Two features against each other, drawn by their types in `meta_info`.\n"
    "\n"
    "Two categorical features: stacked bars; categorical then numerical: vertical box plots;\n"
    "numerical then categorical: horizontal box plots; two numerical: a scatter plot. The\n"
    "same feature twice is drawn as `UnivariatePlot` draws it.\n"
    "\n"
    ORVEX_META_PLOT_REFERENCE
    ">>> from orvex.data.profiling import BivariatePlot\n"
    ORVEX_META_INFO_EXAMPLE
    ">>> plot = BivariatePlot(frame, meta)\n";

// The example prints the class name of the result, so it also tells a returned figure from None:
// ["city", "income"] gives 'Figure', whereas ["income", "income"] would give 'NoneType', because
// that figure is shown and not returned.
inline constexpr const char* kBivariatePlotDoc = R"doc(Draws the first two features of `selected_feature` against each other.

Parameters
----------
selected_feature : Names
    A list whose first two items are the features' labels.
figsize : (Number, Number), default (6, 6)
    The figure's size in inches.

Returns
-------
figure : matplotlib.figure.Figure or None
    None when the two labels are equal (the one feature is drawn and shown) or a type is
    neither "numerical" nor "categorical".

Raises
------
FeatureError
    A label is no column (the message lists the columns), or the list holds fewer than two.
ValueError
    A column is empty or all missing.
KeyError
    A column `meta_info` does not describe.

Examples
--------
>>> type(plot.plot(["city", "income"])).__name__
'Figure'
)doc";

// The shared frame is spliced in directly: ORVEX_META_PLOT_REFERENCE would also document a
// `meta_info` argument, which this constructor does not list. The whole frame is passed, text
// column included; "city" is the column here that is correlated by its codes.
inline constexpr const char* kMultivariateDoc =
    "The correlations of all columns, as a heat map or a graph.\n"
    "\n"
    "Columns that are not numbers are correlated by the codes of their sorted values (the heat\n"
    "map says which).\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "data : pandas.DataFrame\n"
    "    The frame.\n"
    "\n"
    "Examples\n"
    "--------\n" ORVEX_PROFILING_FRAME
    ">>> from orvex.data.profiling import MultivariatePlot\n"
    ">>> plot = MultivariatePlot(frame)\n";

// A `plot_type` that matches neither view is no error: the call returns None, so a caller with a
// misspelt name sees nothing drawn. The two names are part of the interface and must stay the same
// here and in the code that compares them.
inline constexpr const char* kMultivariatePlotDoc = R"doc(Draws the correlations as the chosen view.

Parameters
----------
plot_type : str
    "Correlation Heatmap" or "Correlation Graph"; another text draws nothing.
figsize : (Number, Number), default (6, 6)
    The figure's size in inches.

Returns
-------
figure : matplotlib.figure.Figure or None
    None for another `plot_type`.

Examples
--------
>>> type(plot.plot("Correlation Heatmap")).__name__
'Figure'
)doc";

// Unlike the MultivariatePlot example, this one leaves out "city", since the class takes numeric
// columns only. The double brackets matter: frame[["age", "income"]] is a DataFrame, while single
// brackets around one label would give a Series.
inline constexpr const char* kGraphDoc =
    "The correlations of numeric columns as a graph: a node per column, an edge per strong pair.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "data : pandas.DataFrame\n"
    "    The frame, numeric columns only (as `MultivariatePlot` makes it).\n"
    "\n"
    "Examples\n"
    "--------\n" ORVEX_PROFILING_FRAME
    ">>> from orvex.data.profiling import CorrelationGraphPlot\n"
    ">>> graph = CorrelationGraphPlot(frame[[\"age\", \"income\"]])\n";

// The threshold is strict and ignores the sign: at 0.2, a correlation of -0.35 gets an edge and
// one of exactly 0.2 gets none. The seed's upper end, 2**32 - 1, is 4294967295, the largest
// unsigned 32-bit number. The example prints the result's type alone, so its output does not
// depend on how many edges are drawn.
inline constexpr const char* kGraphPlotDoc = R"doc(Draws the nodes on a circle and an edge, coloured by the correlation, per strong pair.

Where there are more columns than the figure holds, it keeps the most correlated ones and
lists the strongest pairs under it.

Parameters
----------
corr_threshold : Number, default 0.2
    An edge joins two columns whose absolute correlation is above it.
figsize : (Number, Number), default (6, 6)
    The figure's size in inches.
node_sizes : Number, default 1000
    The size of each node.
label_fontsize : Number, default 10
    The font size of the node labels.
random_state : Int or None, default 0
    The seed of the layout, from 0 to 2**32 - 1.

Returns
-------
figure : matplotlib.figure.Figure

Raises
------
ValueError
    A setting out of its range.
TypeError
    A setting of the wrong kind.

Examples
--------
>>> type(graph.plot(corr_threshold=0.1)).__name__
'Figure'
)doc";

// The colour scale has fixed ends, so a colour stands for the same correlation in maps of
// different frames. As in kGraphDoc, the example selects the two numeric columns, because a text
// column is documented as a ValueError in the method.
inline constexpr const char* kHeatmapDoc =
    "The correlations of numeric columns as a heat map, coloured from -1 to 1.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "data : pandas.DataFrame\n"
    "    The frame, numeric columns only (as `MultivariatePlot` makes it).\n"
    "\n"
    "Examples\n"
    "--------\n" ORVEX_PROFILING_FRAME
    ">>> from orvex.data.profiling import HeatmapPlot\n"
    ">>> heatmap = HeatmapPlot(frame[[\"age\", \"income\"]])\n";

// The default size is (8, 6) here but (6, 6) in kMultivariatePlotDoc, which can draw the same
// view; the two texts should not be copied over each other. The first columns are kept by
// position, not by strength as in the graph, so reordering a wide frame changes what is drawn.
inline constexpr const char* kHeatmapPlotDoc = R"doc(Draws the heat map of the correlations.

Where there are more columns than the figure holds, it draws the first ones and says so
above the map.

Parameters
----------
figsize : (Number, Number), default (8, 6)
    The figure's size in inches.

Returns
-------
figure : matplotlib.figure.Figure

Raises
------
ValueError
    A column holds text.

Examples
--------
>>> type(heatmap.plot()).__name__
'Figure'
)doc";

// ORVEX_LEAF_PARAMETERS ends with a blank line of its own, so the Examples heading follows it
// directly. The frame goes in whole: the column is chosen later, by its label, in the call to
// `plot`.
inline constexpr const char* kBarDoc =
    "The count of each value of one column, as bars.\n"
    "\n" ORVEX_LEAF_PARAMETERS
    "Examples\n"
    "--------\n" ORVEX_PROFILING_FRAME
    ">>> from orvex.data.profiling import BarPlot\n"
    ">>> bars = BarPlot(frame)\n";

// `bins` is listed ahead of `feature_name`, so a label passed by position would land in `bins`;
// the example names its argument. Missing values alone make a column without a value, and the
// result is then None, not an error.
inline constexpr const char* kBarPlotDoc = R"doc(Draws one bar per distinct value of the column, in ascending order, its count as height.

Many values are folded so the figure shows what it can.

Parameters
----------
bins : Int, default 10
    Not used (the bars are the values).
feature_name : str
    The column label.
figsize : (Number, Number), default (8, 6)
    The figure's size in inches (grown to fit many labels).

Returns
-------
figure : matplotlib.figure.Figure or None
    None (a sentence displayed) when the column holds no value.

Raises
------
FeatureError
    A label that is no column (the message lists the columns).

Examples
--------
>>> type(bars.plot(feature_name="city")).__name__
'Figure'
)doc";

// The example calls its object `bars`, as kBarDoc does. In a shared namespace the later one
// replaces the earlier, so each method's example has to follow its own class's.
inline constexpr const char* kStackbarDoc =
    "The counts of one column's values, stacked by the values of a second column.\n"
    "\n" ORVEX_LEAF_PARAMETERS
    "Examples\n"
    "--------\n" ORVEX_PROFILING_FRAME
    ">>> from orvex.data.profiling import StackbarPlot\n"
    ">>> bars = StackbarPlot(frame)\n";

// ORVEX_PAIR_PLOT_REFERENCE ends with the Examples heading, so what follows it must be example
// lines. Here "city" gives at most two bars, and "age", drawn from 20 to 59, at most 40 distinct
// values to stack in them.
inline constexpr const char* kStackbarPlotDoc =
    "Draws one bar per value of the first column, stacked by the values of the second.\n"
    "\n" ORVEX_PAIR_PLOT_REFERENCE
    ">>> type(bars.plot(feature_name0=\"city\", feature_name1=\"age\")).__name__\n"
    "'Figure'\n";

// This differs from kBoxHorizontalDoc in the direction of the boxes alone; which label comes first
// is told by the method's docstring.
inline constexpr const char* kBoxVerticalDoc =
    "A numeric column's spread per value of a categorical column, as vertical box plots.\n"
    "\n" ORVEX_LEAF_PARAMETERS
    "Examples\n"
    "--------\n" ORVEX_PROFILING_FRAME
    ">>> from orvex.data.profiling import BoxVerticalPlot\n"
    ">>> boxes = BoxVerticalPlot(frame)\n";

// The shared block calls both arguments just column labels, so the summary line is the place that
// tells their roles: the categorical label comes first, as in BivariatePlot's categorical then
// numerical case.
inline constexpr const char* kBoxVerticalPlotDoc =
    "Draws a box of the second (numerical) column per value of the first (categorical) one.\n"
    "\n" ORVEX_PAIR_PLOT_REFERENCE
    ">>> type(boxes.plot(feature_name0=\"city\", feature_name1=\"income\")).__name__\n"
    "'Figure'\n";

// `boxes` is also the name in kBoxVerticalDoc. The calls take their labels in opposite order, so
// the method's example run against the wrong object would swap the numerical and categorical
// roles.
inline constexpr const char* kBoxHorizontalDoc =
    "A numeric column's spread per value of a categorical column, as horizontal box plots.\n"
    "\n" ORVEX_LEAF_PARAMETERS
    "Examples\n"
    "--------\n" ORVEX_PROFILING_FRAME
    ">>> from orvex.data.profiling import BoxHorizontalPlot\n"
    ">>> boxes = BoxHorizontalPlot(frame)\n";

// The roles are reversed from kBoxVerticalPlotDoc: "income", the numerical label, is now first. In
// both, the first label is the one that runs along the horizontal axis.
inline constexpr const char* kBoxHorizontalPlotDoc =
    "Draws a box of the first (numerical) column per value of the second (categorical) one.\n"
    "\n" ORVEX_PAIR_PLOT_REFERENCE
    ">>> type(boxes.plot(feature_name0=\"income\", feature_name1=\"city\")).__name__\n"
    "'Figure'\n";

// This class example already draws, to show which label goes on which axis: the first argument
// becomes x and the second y. The last expression is a tuple, so the expected output has
// parentheses and single quotes.
inline constexpr const char* kScatterDoc =
    "One column against another, a dot per row.\n"
    "\n" ORVEX_LEAF_PARAMETERS
    "Examples\n"
    "--------\n" ORVEX_PROFILING_FRAME
    ">>> from orvex.data.profiling import ScatterPlot\n"
    ">>> scatter = ScatterPlot(frame)\n"
    ">>> figure = scatter.plot(\"age\", \"income\")\n"
    ">>> figure.axes[0].get_xlabel(), figure.axes[0].get_ylabel()\n"
    "('age', 'income')\n";

// A row counts only when both values are present: (30, NaN) is left out although its x is known.
// The macros end right below, so a new docstring that uses them has to stand above the #undef
// lines; the constants themselves already hold the expanded text.
inline constexpr const char* kScatterPlotDoc =
    "Draws the first column (x) against the second (y); rows missing either are left out and counted.\n"
    "\n" ORVEX_PAIR_PLOT_REFERENCE
    ">>> type(scatter.plot(feature_name0=\"age\", feature_name1=\"income\")).__name__\n"
    "'Figure'\n";

#undef ORVEX_PAIR_PLOT_REFERENCE
#undef ORVEX_META_INFO_EXAMPLE
#undef ORVEX_META_PLOT_REFERENCE
#undef ORVEX_LEAF_PARAMETERS
#undef ORVEX_PROFILING_FRAME

}  // namespace orvex::profiling
