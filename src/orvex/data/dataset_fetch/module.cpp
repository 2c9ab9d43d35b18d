// orvex.data.dataset_fetch: named demonstration data sets as DataFrames.
#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>

#include "glue/module.hpp"
#include "glue/pyclass.hpp"
#include "glue/py.hpp"

namespace {

namespace py = pybind11;
namespace glue = orvex::glue;
using glue::Args;
using glue::G;

// Turns a data set's name into a DataFrame for Python callers. load_online_data checks the name
// against a fixed list, then a chain of comparisons picks one of three routes: a download parsed
// in memory, scikit-learn's California housing, or a scikit-learn generator. Both downloads go
// through one helper that decides how a network error reaches the caller, while the California and
// generated sets meet in frame, which joins inputs and response. Python names such as np, pd and
// ZipFile are bound when the module is initialised and looked up through G at call time, so the
// two lists must agree.
constexpr const char* kHostName = "archive.ics.uci.edu";
// Used to build addresses, while kHostName appears in messages; both must name the same host or an
// error would point to the wrong one.
constexpr const char* kHost = "https://archive.ics.uci.edu";
constexpr const char* kBikePath = "/ml/machine-learning-databases/00275/Bike-Sharing-Dataset.zip";
// The spaces are kept as they are here; taiwan_credit passes the full address through
// escape_spaces before it is requested.
constexpr const char* kCreditPath = "/ml/machine-learning-databases/00350/default of credit card clients.xls";
// An archive that does not answer must not hold the caller forever.
constexpr double kDownloadTimeout = 60.0;

// Runs step(); an ordinary exception leaves with a note naming the data set, its
// type and message unchanged.
template <class F>
py::object naming_failure(py::handle dataset, F&& step) {
    try {
        return step();
    } catch (py::error_already_set& e) {
        // Exceptions that is_ordinary rejects skip the note and leave untouched.
        if (glue::is_ordinary(e)) {
            std::string note = "while loading the data set " + glue::repr_text(dataset) + " with load_online_data";
            glue::add_note(e.value(), note);
        }
        // A bare throw passes on the same Python exception object, so the note just added travels
        // with it.
        throw;
    }
}

// A download that cannot reach the archive (refused, reset, timed out, no name lookup)
// leaves as a URLError in our words, the network's own error as its cause; an error
// status from the archive keeps its HTTPError with a note naming the set.
py::object download(py::handle dataset, const std::string& url) {
    // The try covers both the opening and the read, so a connection lost halfway through the body
    // is handled like one that never opened.
    try {
        py::object urlopen = G("urllib").attr("request").attr("urlopen");
        // The timeout bounds each blocking socket operation, not the transfer as a whole; read()
        // then holds the entire body in memory as bytes.
        return urlopen(url, py::arg("timeout") = kDownloadTimeout).attr("read")();
    } catch (py::error_already_set& e) {
        if (!glue::is_ordinary(e)) throw;
        py::object error = py::module_::import("urllib.error");
        py::object url_error = error.attr("URLError");
        // HTTPError derives from URLError and that from OSError, so it needs its own test here, or
        // an error status would be rewrapped as an unreachable host. Errors that are no OSError,
        // such as a body cut short (http.client.IncompleteRead), also keep their type and gain
        // only the note.
        if (!e.matches(PyExc_OSError) || e.matches(error.attr("HTTPError"))) {
            glue::add_note(e.value(), "while loading the data set " + glue::repr_text(dataset) + " from " +
                                          kHostName + " with load_online_data");
            throw;
        }
        py::object why = e.value();
        // A URLError's own text wraps the cause in "<urlopen error ...>"; its reason gives the
        // bare cause for the message.
        if (e.matches(url_error)) why = why.attr("reason");
        std::string text = "the data set " + glue::repr_text(dataset) + " could not be fetched from " + kHostName +
                           " (" + std::string(py::str(why)) +
                           "); it is downloaded on every call and needs the network. The built-in sets "
                           "need none: load_online_data(\"Friedman\") or load_online_data(\"CoCircles\")";
        py::object failure = url_error(text);
        // Sets by hand what Python's "raise ... from" would set, so the traceback shows the
        // network's error first.
        failure.attr("__cause__") = e.value();
        glue::raise_as(url_error, failure);
    }
}

// Replaces spaces only, so "a b" becomes "a%20b"; other characters pass unchanged, including a %
// already there.
std::string escape_spaces(std::string s) {
    std::string out;
    for (char c : s) out += c == ' ' ? std::string("%20") : std::string(1, c);
    return out;
}

// df.drop([names...], axis=1)
py::object drop_columns(py::handle df, std::initializer_list<const char*> names) {
    py::list drop;
    for (const char* c : names) drop.append(c);
    // pandas raises a KeyError when a listed column is absent, so a changed source file fails here
    // instead of passing on unexpected columns.
    return df.attr("drop")(drop, py::arg("axis") = 1);
}

// ZipFile needs a seekable file, which a network response is not, so the body is wrapped in
// BytesIO. The member opens as a byte stream and TextIOWrapper decodes it for read_csv.
py::object bike_sharing(py::handle dataset) {
    py::object body = download(dataset, std::string(kHost) + kBikePath);
    py::object member = G("ZipFile")(G("BytesIO")(body), "r").attr("open")("hour.csv");
    py::object df = G("pd").attr("read_csv")(G("TextIOWrapper")(member, py::arg("encoding") = "utf-8"));
    // casual and registered add up to cnt, so leaving them in would give the response away.
    return drop_columns(df, {"instant", "dteday", "casual", "registered"});
}

py::object taiwan_credit(py::handle dataset) {
    py::object np = G("np"), pd = G("pd");
    py::object body = download(dataset, escape_spaces(std::string(kHost) + kCreditPath));
    // calamine: pandas' current reader of legacy .xls workbooks (its xlrd engine is deprecated).
    py::object sheet = pd.attr("read_excel")(G("BytesIO")(body), py::arg("engine") = "calamine");
    // The first row holds the names.
    py::object iloc = sheet.attr("iloc");
    // read_excel has already taken the sheet's top row as its header, so position 0 is the row
    // below it, the one with the real names.
    sheet.attr("columns") = iloc[py::int_(0)].attr("values").attr("tolist")();
    py::object body_rows = iloc[py::make_tuple(py::slice(1, std::nullopt, std::nullopt), glue::full_slice())];
    // The conversion must follow the removal of the names row, whose texts cannot become floats.
    // Resetting the index makes the row labels start at 0 again.
    py::object df = body_rows.attr("reset_index")(py::arg("drop") = true).attr("astype")(np.attr("float32"));
    auto [loc, columns] = glue::attrs(df, "loc", "columns");

    py::list payment_list;
    for (const char* c : {"BILL_AMT1", "BILL_AMT2", "BILL_AMT3", "BILL_AMT4", "BILL_AMT5", "BILL_AMT6", "PAY_AMT1",
                          "PAY_AMT2", "PAY_AMT3", "PAY_AMT4", "PAY_AMT5", "PAY_AMT6"})
        payment_list.append(c);
    py::object sel = py::make_tuple(glue::full_slice(), payment_list);
    py::object block = loc[sel];
    auto [log10, abs, sign] = glue::attrs(np, "log10", "abs", "sign");
    // Adding 1 keeps a zero amount finite: log10(0 + 1) = 0.
    py::object magnitude = log10(abs(block) + py::int_(1));
    // The sign is put back on the magnitude: 999 becomes 3 and -999 becomes -3.
    loc[sel] = sign(block.attr("values")) * magnitude;

    // Sets a column to 0 in the rows where "value op bound" holds and leaves the others; op is one
    // of Python's rich comparison codes. It looks columns up by their original names, so it must
    // run before the renaming below.
    auto recode = [&](const char* col, int op, int bound) {
        py::object column = df[py::str(col)];
        py::object mask = glue::rich_compare(column, py::int_(bound), op);
        loc[py::make_tuple(mask, py::str(col))] = 0;
    };
    // Codes 4 and above join code 0, while 1 to 3 stay.
    recode("EDUCATION", Py_GE, 4);
    recode("MARRIAGE", Py_GE, 3);
    // Only -2 is merged into 0; -1 keeps its own code.
    for (const char* c : {"PAY_0", "PAY_2", "PAY_3", "PAY_4", "PAY_5", "PAY_6"}) recode(c, Py_EQ, -2);

    py::list new_col = columns.attr("tolist")();
    // The first column so named, the names compared as texts (as numpy compares them).
    auto rename = [&](const char* from, const char* to) {
        for (std::size_t i = 0; i < new_col.size(); ++i)
            if (std::string(py::str(new_col[i])) == from) {
                new_col[i] = py::str(to);
                return;
            }
        // A missing name stops the load, so the frame never goes out with a column left unrenamed.
        throw py::value_error(std::string("the data set ") + glue::repr_text(dataset) + " has no column '" + from +
                              "'");
    };
    rename("PAY_0", "PAY_1");
    rename("default payment next month", "FlagDefault");
    // Assigned by position, which holds because rename replaces entries without moving, adding or
    // removing them.
    df.attr("columns") = new_col;
    return drop_columns(df, {"ID"});
}

// Joins inputs and responses side by side and names the columns.
py::object frame(py::object x, py::object y, py::list names) {
    auto [np, pd] = glue::attrs(glue::mod(), "np", "pd");
    // column_stack turns the one-dimensional y into the last column, so names must hold one entry
    // more than x has columns. The stacked array has a single dtype: integer class labels beside
    // float inputs become floats.
    return pd.attr("DataFrame")(np.attr("column_stack")(py::make_tuple(x, y)), py::arg("columns") = names);
}

py::object california(py::handle dataset) {
    // Only the fetch is wrapped, since that is the step that may need the network or the disk
    // cache.
    py::object raw = naming_failure(dataset, [] { return G("fetch_california_housing")(); });
    // A new list: py::list of a list is that same list, and the fetcher's own must stay as it is.
    py::list all;
    for (py::handle n : raw[py::str("feature_names")]) all.append(n);
    for (py::handle t : raw[py::str("target_names")]) all.append(t);
    return frame(raw[py::str("data")], raw[py::str("target")], all);
}

// California with the named columns clipped from above: at 5, or with `by_quantile` at
// the column's 98th percentile (its nearest value).
py::object trimmed(py::handle dataset, std::initializer_list<const char*> names, bool by_quantile) {
    py::object df = california(dataset);
    for (const char* c : names) {
        py::object column = df[py::str(c)];
        py::object upper = py::int_(5);
        // "nearest" returns a value present in the column, not an interpolated one. With 20,640
        // rows the position is 0.98 * 20,639 = 20,226.22, so the sorted value at index 20,226 is
        // the limit.
        if (by_quantile) upper = G("np").attr("quantile")(column.attr("values"), 0.98, py::arg("method") = "nearest");
        // Larger values are lowered to the limit and their rows kept, so the row count matches the
        // raw set.
        df[py::str(c)] = column.attr("clip")(py::arg("upper") = upper);
    }
    return df;
}

// A generated set: maker(**kw) gives (x, y); the columns are X0, X1, ... and target.
py::object synthetic(const char* maker, int n_features, py::dict kw) {
    py::tuple xy = G(maker)(**kw);
    if (xy.size() != 2) throw py::value_error(std::string(maker) + " did not return a pair");
    py::list names;
    // n_features must equal the number of columns the maker returns: 10 gives X0 to X9 and, with
    // target, 11 names.
    for (int i = 0; i < n_features; ++i) names.append("X" + std::to_string(i));
    names.append("target");
    return frame(xy[0], xy[1], names);
}

// The set names, row counts, time-out and clipping limits are repeated here by hand, so a change
// to the code below or to kDownloadTimeout needs the same change in this text.
constexpr const char* kLoadDoc = R"doc(A demonstration data set as a DataFrame, by name.

Five sets are made on the machine by scikit-learn; two are downloaded from a public
machine-learning archive on every call (a 60 s time-out; a failure carries a note naming
the set).

Parameters
----------
dataset : str, default ''
    The name of the set, exactly (case matters):

    - "Friedman": 2,000 rows, features X0 ... X9 and "target" (scikit-learn's Friedman #1,
      noise 0.1, seed 0); a regression task.
    - "CoCircles": 2,000 rows, X0, X1 and a 0/1 "target" (two noisy circles, noise 0.1,
      seed 0); a classification task.
    - "CaliforniaHousing_raw": California housing, eight features and "MedHouseVal"
      (scikit-learn's copy, fetched once and cached by scikit-learn).
    - "CaliforniaHousing_trim1": the same with "AveOccup" clipped at 5.
    - "CaliforniaHousing_trim2": the same with "AveRooms", "AveBedrms", "Population" and
      "AveOccup" clipped at their 98th percentile.
    - "BikeSharing" (downloaded): hourly bike rentals, the response "cnt".
    - "TaiwanCredit" (downloaded): credit card clients, 32-bit floats, the amounts on a
      signed log scale, the response "FlagDefault".

Returns
-------
data : DataFrame
    One row per sample: the feature columns, then the response column.

Raises
------
ValueError
    `dataset` is none of the seven names (the default '' included); the message lists them.
urllib.error.URLError
    "BikeSharing" or "TaiwanCredit" could not be fetched (no network, the archive refused,
    closed or did not answer in time): the message names the set and the archive's host,
    and the error of the network is its cause. An error status from the archive is an
    HTTPError with a note naming the set. "Friedman" and "CoCircles" need no network.

Examples
--------
>>> from orvex.data.dataset_fetch import load_online_data
>>> data = load_online_data("CoCircles")
>>> data.shape
(2000, 3)
>>> list(data.columns)
['X0', 'X1', 'target']
)doc";

py::object load_online_data(const Args& a) {
    py::object dataset = a["dataset"];
    // Any other name is refused naming these: a None back would fail far from the call.
    glue::require_one_of(dataset, "dataset", "data sets",
                         {"BikeSharing", "TaiwanCredit", "CaliforniaHousing_raw", "CaliforniaHousing_trim1",
                          "CaliforniaHousing_trim2", "Friedman", "CoCircles"});
    // Compares through glue::eq because dataset is still a Python object.
    auto is = [&](const char* name) { return glue::eq(dataset, name); };
    if (is("BikeSharing")) return bike_sharing(dataset);
    if (is("TaiwanCredit")) return taiwan_credit(dataset);
    if (is("CaliforniaHousing_raw")) return california(dataset);
    if (is("CaliforniaHousing_trim1")) return trimmed(dataset, {"AveOccup"}, false);
    if (is("CaliforniaHousing_trim2"))
        return trimmed(dataset, {"AveRooms", "AveBedrms", "Population", "AveOccup"}, true);
    if (is("Friedman"))
        return synthetic("make_friedman1", 10,
                         py::dict(py::arg("n_samples") = 2000, py::arg("n_features") = 10, py::arg("noise") = 0.1,
                                  py::arg("random_state") = 0));
    // Reached without a test of its own: after the check above, "CoCircles" is the one name left.
    // A name added to that list without a branch would end up here and return circles.
    return synthetic("make_circles", 2,
                     py::dict(py::arg("n_samples") = 2000, py::arg("noise") = 0.1, py::arg("random_state") = 0));
}

}  // namespace

PYBIND11_MODULE(dataset_fetch, m) {
    using glue::bind_from;
    using glue::bind_module;
    glue::set_this_module(m);
    bind_module(m, "np", "numpy");
    bind_module(m, "pd", "pandas");
    bind_from(m, "zipfile", {"ZipFile"});
    // Importing urllib alone does not load its request submodule; this import makes urllib.request
    // available as the attribute that download reads.
    py::module_::import("urllib.request");
    bind_module(m, "urllib", "urllib");
    bind_from(m, "io", {"BytesIO", "TextIOWrapper"});
    bind_from(m, "sklearn.datasets", {"make_friedman1", "make_circles", "fetch_california_housing"});
    glue::def_function(m, "load_online_data(dataset='')", load_online_data, kLoadDoc);
    orvex::glue::set_public_names(m);
}
