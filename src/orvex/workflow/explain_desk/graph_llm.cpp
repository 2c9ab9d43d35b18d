// The local-linear-model figures: parallel coordinates, the profile plot, the violins of
// the coefficients and the pair plot, whose smoothing runs on the distinct local models
// weighted by their counts.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "glue/figure.hpp"
#include "graph.hpp"
#include "orvex/core/lowess.hpp"

namespace orvex::explain_desk {

namespace {

py::object np() { return G("np"); }
py::object plt() { return G("plt"); }

// Indexing in pybind11 gives a lazy accessor; converting it to an object here does the lookup at
// once, so a bad index raises at this call and not at some later use.
py::object item(py::handle seq, py::handle i) { return seq[i]; }

// np.arange(n): one position per name.
py::array_t<int64_t> positions(size_t n) {
    std::vector<int64_t> pos(n);
    std::iota(pos.begin(), pos.end(), int64_t{0});
    return glue::index_array(pos);
}

// The shape of an array as numpy prints it: (5, 3), (5,).
std::string shape_text(const py::array& arr) {
    // Printing through a Python tuple gives the trailing comma of a one-dimensional shape without
    // a special case.
    py::tuple shape(arr.ndim());
    for (py::ssize_t d = 0; d < arr.ndim(); ++d) shape[d] = arr.shape(d);
    return py::str(shape);
}
// Turns a position counted from 1 into a column index, so feature_id 3 reads column 2.
py::object minus1(py::handle v) { return py::reinterpret_borrow<py::object>(v) - py::int_(1); }
// The numpy index [rows, col]: an array of rows picks several entries of one column, a single row
// number picks one value.
py::object rows_cols(py::handle rows, py::handle col) { return py::make_tuple(rows, col); }

}  // namespace

// Draws only the models whose ystd_llms is above 0. When none is, it returns before the names are
// read or a figure is opened.
void pc_plot(const PcPlotArgs& a) {
    require_exact(a.figsize, &PyTuple_Type, "figsize", "tuple");
    // np.where returns a tuple with one index array per dimension; the first holds the row numbers
    // of the selected models.
    py::object sel = np().attr("where")(glue::rich_compare(a.ystd_llms, py::int_(0), Py_GT))[py::int_(0)];
    if (py::len(sel) == 0) return;
    // One tick per name read, whatever n_features says; the coefficient columns must match.
    const py::list names = name_texts(a.feature_names);
    const py::array coef(glue::as_ndarray(a.all_bias_weight));
    // An array that is not two-dimensional gets -1, which no name count can equal, so the single
    // test below refuses both a wrong rank and a wrong width. With 3 names, the shape (5, 4) gives
    // 3 and passes.
    const int64_t columns = coef.ndim() == 2 ? coef.shape(1) - 1 : -1;
    if (columns != static_cast<int64_t>(names.size()))
        throw py::value_error("all_bias_weight must have the intercept and one column per name of feature_names (" +
                              std::to_string(names.size()) + "), got the shape " + shape_text(coef));
    glue::figure(plt(), a.figsize, [&] {
        plt().attr("axhline")(0, py::arg("linestyle") = "--", py::arg("color") = "black");
        // One line per selected model through its coefficients, the intercept left out.
        py::object shown = coef[sel][py::make_tuple(glue::full_slice(),
                                                    py::slice(py::int_(1), py::none(), py::none()))];
        // matplotlib draws one line per column, hence the transpose: 4 selected models with 3
        // features become a 3 by 4 array, which gives four lines of three points.
        plt().attr("plot")(shown.attr("T"));
        plt().attr("xticks")(positions(names.size()), names, py::arg("rotation") = a.xlabel_rotation);
        glue::label_plot(plt(), py::str("Parallel Coordinate Plot of LLM Coefficients"), {}, {});
    });
}

// Two panels share the x of one feature. The upper one shows, for each of the leading models, its
// samples' x times the model's weight, centred; the lower one shows the density of the same x
// values.
void profile_plot(const ProfilePlotArgs& a) {
    require_exact(a.figsize, &PyTuple_Type, "figsize", "tuple");
    // None passes this check and later selects the title built from the feature's name and
    // importance.
    require_exact(a.custom_title, &PyUnicode_Type, "custom_title", "str");
    py::object below = glue::rich_compare(a.feature_id, py::int_(1), Py_LT);
    py::object above = glue::rich_compare(a.feature_id, a.n_features, Py_GT);
    // Both comparisons are made by Python and joined with its | operator. With n_features 5, the
    // ids 0 and 6 are refused while 1 and 5 pass.
    py::object out = glue::checked_call(PyNumber_Or(below.ptr(), above.ptr()));
    if (glue::truth(out))
        throw py::value_error("feature_id must within the range of [1, " + std::string(py::str(a.n_features)) + "].");
    glue::figure(plt(), a.figsize, [&](py::object fig) {
        py::object gs = G("gridspec").attr("GridSpec")(2, 1, py::arg("wspace") = 0.1, py::arg("hspace") = 0.1,
                                                      py::arg("height_ratios") = glue::list_of({py::int_(2), py::int_(1)}));
        std::vector<py::object> axes;
        for (int k : {0, 1}) axes.push_back(fig.attr("add_subplot")(gs[py::int_(k)]));
        const py::object &ax1 = axes[0], &ax2 = axes[1];
        // The smaller of the two limits: nllms_top 12 with nllms 30 draws at most 12 models.
        py::object m = capped(a.nllms_top, a.nllms);
        py::object col = minus1(a.feature_id);
        py::object sns = G("sns");
        const int64_t count = glue::integer_of(m, "nllms");
        for (int64_t k = 0; k < count; ++k) {
            py::int_ kk(k);
            py::object rows = item(a.sample_idx_by_llms, kk);
            py::object xx = a.x[rows_cols(rows, col)];
            py::object yy = xx * a.all_weights[rows_cols(kk, col)];
            // Centring puts every segment around the dashed zero line whatever its level: x of 1,
            // 2, 3 with weight 2 gives 2, 4, 6 and then -2, 0, 2.
            yy = yy - np().attr("mean")(yy);
            // The line joins its points in the order given, so they are sorted by x first; xx and
            // yy take the same order to stay paired.
            py::object order = np().attr("argsort")(xx);
            // A model whose samples hardly vary in x would give a near-vertical stroke and a
            // density with no width, so it is left out of both panels.
            if (glue::truth(glue::rich_compare(np().attr("std")(xx), py::float_(1e-5), Py_LT))) continue;
            // One model's failed drawing is skipped.
            glue::call_or(
                [&] {
                    ax1.attr("plot")(xx[order], yy[order], "-o");
                    sns.attr("kdeplot")(xx, py::arg("warn_singular") = false, py::arg("ax") = ax2);
                },
                [] {});
        }
        ax1.attr("axhline")(0, py::arg("linestyle") = "--", py::arg("color") = "black");
        py::object title = a.custom_title;
        if (title.is_none()) {
            // The importance is rounded and given a percent sign without scaling, so it must
            // already be a percentage: 12.3456 is shown as 12.35%.
            py::object imp = glue::builtin("round")(item(a.feature_importance, col), 2);
            title = py::str("LLM Feature Importance of ") + py::str(item(a.feature_names, col)) + py::str(": ") +
                    py::str(imp) + py::str("%");
        }
        glue::label_axes(ax1, {.title = title});
        // The upper panel's tick labels are emptied because the lower panel shows the same x
        // scale.
        ax1.attr("set_xticklabels")(py::list());
        glue::join_axis_limits(ax2, ax1, "x");
        // Autoscaling follows the join so that the limits are worked out with the two panels
        // already linked.
        ax2.attr("autoscale")();
        // The grid does its own tight layout here, which is why the figure helper is told not to.
        gs.attr("tight_layout")(fig);
    }, {.tight_layout = false});
}

namespace {

// Non-negative integer counts of the first `m` models, as np.repeat takes them.
std::vector<int64_t> model_counts(py::handle count_llms, int64_t m, const char* what) {
    // Shared by the violins and the pair plot. The array may be longer than m, since only its
    // first m entries are returned, but a shorter one is refused.
    const py::array arr(glue::as_ndarray(count_llms));
    if (arr.ndim() != 1)
        throw py::value_error(std::string(what) + " must be one-dimensional, one count per local model");
    // Signed, unsigned and boolean arrays pass. Floats are refused even when whole, so the forced
    // cast below cannot silently cut off a fraction.
    const char kind = arr.dtype().kind();
    if (kind != 'i' && kind != 'u' && kind != 'b')
        throw py::type_error(std::string(what) + " must hold integer counts, got dtype " +
                             std::string(py::str(arr.dtype())));
    if (py::len(arr) < static_cast<size_t>(m))
        throw py::value_error(std::string(what) + " has " + std::to_string(py::len(arr)) + " counts but " +
                              std::to_string(m) + " local models are used");
    // The cast yields packed int64 values, which the plain pointer range on the next line depends
    // on.
    py::array_t<int64_t, py::array::c_style | py::array::forcecast> c(arr);
    std::vector<int64_t> out(c.data(), c.data() + m);
    // Zero is let through here: the violins then simply give that model no rows. The pair plot
    // makes its own stricter test.
    for (int64_t v : out)
        if (v < 0) throw py::value_error("repeats may not contain negative values.");
    return out;
}

}  // namespace

// Expands the distinct models into a long table with one row per feature for each counted copy, so
// that seaborn's densities weigh a model by its count.
py::object pc_violin_plot(const ViolinArgs& a) {
    require_exact(a.figsize, &PyTuple_Type, "figsize", "tuple");
    return glue::figure(plt(), a.figsize, [&] {
        plt().attr("axvline")(0, py::arg("linestyle") = "--", py::arg("color") = "black");
        glue::F64Array w = glue::as_f64(a.all_bias_weight);
        const py::list names = name_texts(a.feature_names);
        const int64_t n = static_cast<int64_t>(py::len(names));
        // The pointer steps below assume rows of exactly n + 1 values, so the width is checked
        // before anything is copied.
        if (w.ndim() != 2 || w.shape(1) != n + 1)
            throw py::value_error("all_bias_weight must have one row per local model and " + std::to_string(n + 1) +
                                  " columns (the intercept and one per feature)");
        const int64_t models = w.shape(0);
        if (models == 0) throw py::value_error("all_bias_weight holds no local model");
        std::vector<int64_t> counts = model_counts(a.count_llms, models, "count_llms");
        const int64_t total = std::accumulate(counts.begin(), counts.end(), int64_t{0});
        // The long table's coefficient column, row by row: each model's coefficients,
        // repeated as often as it counts.
        py::array_t<double> coef(static_cast<py::ssize_t>(total * n));
        double* out = coef.mutable_data();
        // The + 1 skips the intercept. With two features, coefficients (1, 2) and (3, 4) and
        // counts 2 and 1, the column becomes 1, 2, 1, 2, 3, 4.
        for (int64_t i = 0; i < models; ++i)
            for (int64_t c = 0; c < counts[i]; ++c, out += n) std::copy_n(w.data() + i * (n + 1) + 1, n, out);
        // Tiling repeats the whole name list once per copied row, in step with the coefficients:
        // A, B, A, B, A, B for three copies.
        py::object label = np().attr("tile")(np().attr("array")(names, py::arg("dtype") = "object"), total);
        py::object table = glue::frame_of({{"Coefficient", coef}, {"features", label}});
        // argsort ascends, so the reversal below puts the most important feature first:
        // importances 10, 60, 30 sort to 0, 2, 1 and reverse to 1, 2, 0.
        py::object order = np().attr("array")(names)[np().attr("argsort")(a.feature_importance)];
        order = glue::reversed_view(order);
        // seaborn 0.13 renamed violinplot's scale= to density_norm=
        G("sns").attr("violinplot")(py::arg("data") = table, py::arg("x") = "Coefficient", py::arg("y") = "features",
                                    py::arg("density_norm") = "width", py::arg("inner") = "box", py::arg("orient") = "h",
                                    py::arg("order") = order);
        // seaborn labels the axes with the table's column names, so they are cleared after the
        // violins are drawn.
        plt().attr("xlabel")("");
        glue::label_plot(plt(), py::str("Violin Plot of LLM Coefficients"), {}, py::str(""));
    });
}

namespace {

// Column `c` of the first `m` rows of a two-dimensional array (c -1: the flattened
// array itself, for the biases).
std::vector<double> leading(py::handle arr, int64_t m, int64_t c, const char* what) {
    glue::F64Array v = glue::as_f64(arr);
    std::vector<double> out(static_cast<size_t>(m));
    // The flattened reading needs only enough values in total, so biases of shape (m,) and (m, 1)
    // both work.
    if (c < 0) {
        if (v.size() < m)
            throw py::value_error(std::string(what) + " has " + std::to_string(v.size()) + " values but " +
                                  std::to_string(m) + " local models are used");
        std::copy_n(v.data(), m, out.begin());
        return out;
    }
    if (v.ndim() != 2) throw py::value_error(std::string(what) + " must be two-dimensional, one row per local model");
    if (v.shape(0) < m)
        throw py::value_error(std::string(what) + " has " + std::to_string(v.shape(0)) + " rows but " +
                              std::to_string(m) + " local models are used");
    // Callers bound c by the number of names, which says nothing about this array's width, so it
    // is tested here.
    if (c >= v.shape(1))
        throw py::index_error(std::string(what) + " has no column " + std::to_string(c));
    // Values lie row by row: with 4 columns, row 2 and column 1 is element 2 * 4 + 1 = 9.
    for (int64_t i = 0; i < m; ++i) out[i] = v.data()[i * v.shape(1) + c];
    return out;
}

py::array_t<double> array_of(const std::vector<double>& v) { return glue::value_array(v); }

// Keeps a reference to the counts, not a copy, so the vector must outlive the smoother; pair_plot
// declares its PairData first for that reason. Every x and y passed in must have one value per
// count.
struct Smoother {
    const std::vector<int64_t>& counts;
    double frac;
    // The fit at each model (NaN where dropped).
    std::vector<double> fitted(const std::vector<double>& x, const std::vector<double>& y) const {
        // The fit reads C++ vectors only, so the interpreter lock can be dropped; it is taken back
        // on leaving the function, also by an exception. No Python object may be touched in this
        // scope.
        py::gil_scoped_release nogil;
        return core::lowess_counted(x, y, counts, frac, 3);
    }
    // The sorted curve through the repeated points: x ascending, one pair per copy.
    std::pair<py::array_t<double>, py::array_t<double>> curve(const std::vector<double>& x,
                                                              const std::vector<double>& y) const {
        std::vector<double> f = fitted(x, y);
        std::vector<size_t> order;
        // Only usable models enter the curve. A NaN in x would also break the ordering that the
        // sort relies on.
        for (size_t i = 0; i < x.size(); ++i)
            if (std::isfinite(x[i]) && std::isfinite(y[i]) && counts[i] > 0) order.push_back(i);
        std::stable_sort(order.begin(), order.end(), [&](size_t p, size_t q) { return x[p] < x[q]; });
        int64_t total = 0;
        for (size_t i : order) total += counts[i];
        py::array_t<double> cx(total), cy(total);
        double *px = cx.mutable_data(), *py_ = cy.mutable_data();
        for (size_t i : order) {
            // fill_n returns the position after the last value written, so each model continues
            // where the previous one ended. With x 5 and 1 and counts 2 and 1, cx becomes 1, 5, 5.
            px = std::fill_n(px, counts[i], x[i]);
            py_ = std::fill_n(py_, counts[i], f[i]);
        }
        return {cx, cy};
    }
};

}  // namespace

namespace {

// What the pair plot draws: the entries of its rows (and columns) in order, and the values
// of each entry over the local models shown.
struct PairData {
    // Entry 0 is the intercept and entry f stands for names[f - 1].
    std::vector<int64_t> order;
    py::list names;
    std::vector<int64_t> counts;
    std::vector<double> biases;
    // Indexed by entry number, not by place in the grid. Only entries listed in order are filled,
    // and weights[0] and centres[0] stay empty because the intercept has neither.
    std::vector<std::vector<double>> weights, centres, bias_weight;
    py::array_t<double> rgba;  // blue, more opaque for a model that covers more samples
};

// Checks and copies all that the cells need into plain vectors, so pair_plot can refuse bad input
// before it opens a figure.
PairData pair_data(const PairPlotArgs& a) {
    PairData d;
    // The entries as read: their count is the grid's side.
    d.order = glue::integers_of(a.feature_idx, "feature_idx");
    if (d.order.empty()) throw py::value_error("feature_idx must name at least one entry (0 for the intercept)");
    // At least one model is required because the code below takes the largest count and the first
    // value of a column.
    const int64_t nllms = glue::integer_of(capped(a.nllms_top, a.nllms), "nllms");
    if (nllms < 1) throw py::value_error("nllms and nllms_top must be at least 1, got " + std::to_string(nllms));
    // The names as read: their count bounds every feature position below.
    d.names = name_texts(a.feature_names);
    const int64_t n_features = static_cast<int64_t>(d.names.size());
    // This range keeps the later lookups by f in the per-entry vectors, and by f - 1 in the names,
    // within bounds.
    for (int64_t f : d.order)
        if (f < 0 || f > n_features)
            throw py::index_error("feature_idx entry " + std::to_string(f) + " is neither 0 (the intercept) nor a feature "
                                  "position from 1 to " + std::to_string(n_features));
    // The intercept, where asked for, leads the rows and columns.
    if (auto z = std::find(d.order.begin(), d.order.end(), 0); z != d.order.end())
        std::rotate(d.order.begin(), z, z + 1);
    d.counts = model_counts(a.count_llms, nllms, "count_llms");
    if (std::any_of(d.counts.begin(), d.counts.end(), [](int64_t c) { return c < 1; }))
        throw py::value_error("count_llms must be at least 1 for every local model shown");
    d.biases = leading(a.all_biases, nllms, -1, "all_biases");
    d.weights.resize(n_features + 1);
    d.centres.resize(n_features + 1);
    d.bias_weight.resize(n_features + 1);
    for (int64_t f : d.order) {
        // An entry listed twice is read once. Since nllms is at least 1, a column already read is
        // never empty, so emptiness means not yet read.
        if (!d.bias_weight[f].empty()) continue;
        // all_bias_weight has the intercept in column 0, so entry f is column f; the two arrays
        // below have no such column and use f - 1.
        d.bias_weight[f] = leading(a.all_bias_weight, nllms, f, "all_bias_weight");
        if (f > 0) {
            d.weights[f] = leading(a.all_weights, nllms, f - 1, "all_weights");
            d.centres[f] = leading(a.center_llms, nllms, f - 1, "center_llms");
        }
    }
    const int64_t cmax = *std::max_element(d.counts.begin(), d.counts.end());
    d.rgba = py::array_t<double>({nllms, int64_t{4}});
    double* rc = d.rgba.mutable_data();
    for (int64_t i = 0; i < nllms; ++i) {
        rc[4 * i] = rc[4 * i + 1] = 0.0;
        rc[4 * i + 2] = 1.0;
        // Opacity is relative to the largest count, which is at least 1 by the check above: counts
        // 50 and 200 give 0.25 and 1.
        rc[4 * i + 3] = static_cast<double>(d.counts[i]) / static_cast<double>(cmax);
    }
    return d;
}

// 1.1 times the largest magnitude of the values, NaN when one is NaN.
double symmetric_reach(const std::vector<double>& col) {
    // The column must not be empty. Values -2 and 1.5 give 1.1 * 2 = 2.2.
    double lo = col[0], hi = col[0];
    bool nan = false;
    for (double v : col) {
        // Tracked separately because min and max, called in this argument order, pass over a NaN.
        nan = nan || std::isnan(v);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    return nan ? NAN : 1.1 * std::max(std::fabs(lo), std::fabs(hi));
}

// The cell of row entry fidx and column entry fidy: a box of the intercepts or of a
// weight against the intercept, else the local models as points with their smoothed
// curve (on the residual weights off the diagonal, where asked).
void draw_cell(py::handle ax, const PairData& d, const Smoother& smooth, int64_t fidx, int64_t fidy,
               const std::vector<double>& resid, py::handle offdiagsmooth) {
    // These point into d or at resid, so choosing what to draw copies nothing.
    const std::vector<double>* box = nullptr;
    const std::vector<double>*x = nullptr, *y = nullptr;
    // The column picks the x values and the row the y values: row 2, column 3 plots the residual
    // weights of entry 2 against the centres of entry 3.
    if (fidy == 0)
        box = fidx == 0 ? &d.biases : &d.weights[fidx];
    else if (fidx == 0)
        x = &d.centres[fidy], y = &d.biases;
    else
        x = &d.centres[fidy], y = fidx == fidy ? &d.weights[fidx] : &resid;
    if (box) {
        // The box takes each distinct model once; the counts play no part in it.
        ax.attr("boxplot")(array_of(*box));
        return;
    }
    ax.attr("scatter")(array_of(*x), array_of(*y), py::arg("color") = d.rgba);
    // The address tells whether the residuals were chosen, so cells on the diagonal and in the
    // intercept's row get their curve whatever offdiagsmooth says.
    if (y == &resid && !glue::truth(offdiagsmooth)) return;
    auto [cx, cy] = smooth.curve(*x, *y);
    ax.attr("plot")(cx, cy, py::arg("linewidth") = 2, py::arg("linestyle") = "--", py::arg("c") = "red");
}

// The row's label on its first cell and the column's title on the top row.
glue::AxesText cell_text(const PairData& d, size_t i, size_t j) {
    const int64_t fidx = d.order[i], fidy = d.order[j];
    glue::AxesText text;
    // The top left cell gets both texts, and cells outside the first row and column get none.
    if (j == 0) {
        text.ylabel = fidx == 0 ? py::str("b0")
                                : py::str("w(") + py::str(d.names[static_cast<size_t>(fidx - 1)]) + py::str(")");
        text.label_size = fidx == 0 ? 15 : 13;
    }
    if (i == 0) {
        text.title = fidy == 0 ? py::str("+1") : py::str(d.names[static_cast<size_t>(fidy - 1)]);
        text.title_size = fidy == 0 ? 15 : 13;
    }
    return text;
}

}  // namespace

// Draws a square grid with one row and one column per entry; the rows set the y scale and the
// residuals, which are worked out once per row.
py::object pair_plot(const PairPlotArgs& a) {
    const double frac = glue::checked_call(PyFloat_AsDouble(a.frac.ptr()));
    require_exact(a.feature_idx, &PyList_Type, "feature_idx", "list");
    require_exact(a.figsize, &PyTuple_Type, "figsize", "tuple");
    // The exact type check lets None through, so it is refused here.
    if (a.feature_idx.is_none()) throw py::type_error("object of type 'NoneType' has no len()");
    // Written as a negated range so that NaN, which fails every comparison, is refused too.
    if (!(frac >= 0.0 && frac <= 1.0)) throw py::value_error("Lowess `frac` must be in the range [0,1]!");
    const PairData d = pair_data(a);
    const size_t side = d.order.size();
    const Smoother smooth{d.counts, frac};

    return glue::figure(plt(), a.figsize, [&](py::object fig) {
        py::object gs = G("gridspec").attr("GridSpec")(side, side, py::arg("wspace") = 0.2, py::arg("hspace") = 0.2);
        for (size_t i = 0; i < side; ++i) {
            const int64_t fidx = d.order[i];
            // One symmetric y range serves the whole row. It comes from the entry's column of
            // all_bias_weight, not from the arrays the cells draw.
            const double reach = symmetric_reach(d.bias_weight[fidx]);
            std::vector<double> resid;  // the weights less their own smoothed curve
            // The intercept's row has no weights to smooth and leaves resid empty; draw_cell does
            // not read it there.
            if (fidx > 0) {
                std::vector<double> diag = smooth.fitted(d.centres[fidx], d.weights[fidx]);
                resid.resize(diag.size());
                // A weight of 0.8 with a smoothed value of 0.5 leaves 0.3; a model dropped from
                // the fit gives NaN.
                for (size_t k = 0; k < diag.size(); ++k) resid[k] = d.weights[fidx][k] - diag[k];
            }
            for (size_t j = 0; j < side; ++j) {
                // A flat grid index runs row by row: with side 3, row 1 and column 2 is cell 5.
                py::object ax = fig.attr("add_subplot")(gs[py::int_(i * side + j)]);
                draw_cell(ax, d, smooth, fidx, d.order[j], resid, a.offdiagsmooth);
                glue::label_axes(ax, cell_text(d, i, j));
                // Inner cells lose their tick labels, leaving x labels on the bottom row and y
                // labels on the first column.
                if (i + 1 < side) ax.attr("xaxis").attr("set_ticklabels")(py::list());
                if (j > 0) ax.attr("yaxis").attr("set_ticklabels")(py::list());
                ax.attr("axhline")(0, py::arg("linestyle") = "--", py::arg("color") = "black");
                // Set after the drawing calls so that it replaces the limits matplotlib chose from
                // the data.
                ax.attr("set_ylim")(-reach, reach);
                ax.attr("tick_params")(py::arg("axis") = "both", py::arg("which") = "both", py::arg("length") = 0);
            }
        }
        gs.attr("tight_layout")(fig);
    }, {.tight_layout = false});
}

}  // namespace orvex::explain_desk
