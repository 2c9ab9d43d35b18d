// orvex.data.dataset_fetch: named demonstration data sets as DataFrames.
#include <pybind11/pybind11.h>

#include <string>

#include "glue/module.hpp"
#include "glue/pyclass.hpp"
#include "glue/py.hpp"

namespace {

namespace py = pybind11;
using orvex::glue::Args;
namespace glue = orvex::glue;

py::object G(const char* name) { return orvex::glue::this_module().attr(name); }

constexpr const char* kHost = "https://archive.ics.uci.edu";
constexpr const char* kBikePath = "/ml/machine-learning-databases/00275/Bike-Sharing-Dataset.zip";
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
        if (glue::is_ordinary(e)) {
            std::string note = "while loading the data set " + glue::repr_text(dataset) + " with load_online_data";
            try {
                e.value().attr("add_note")(note);
            } catch (py::error_already_set&) {
            }
        }
        throw;
    }
}

py::object download(py::handle dataset, const std::string& url) {
    return naming_failure(dataset, [&] {
        py::object response = G("urllib").attr("request").attr("urlopen")(url, py::arg("timeout") = kDownloadTimeout);
        return response.attr("read")();
    });
}

std::string escape_spaces(std::string s) {
    std::string out;
    for (char c : s) out += c == ' ' ? std::string("%20") : std::string(1, c);
    return out;
}

py::object bike_sharing(py::handle dataset) {
    py::object body = download(dataset, std::string(kHost) + kBikePath);
    py::object archive = G("ZipFile")(G("BytesIO")(body), "r");
    py::object member = archive.attr("open")("hour.csv");
    py::object text = G("TextIOWrapper")(member, py::arg("encoding") = "utf-8");
    py::object df = G("pd").attr("read_csv")(text);
    py::list drop;
    for (const char* c : {"instant", "dteday", "casual", "registered"}) drop.append(c);
    return df.attr("drop")(drop, py::arg("axis") = 1);
}

py::object taiwan_credit(py::handle dataset) {
    py::object np = G("np");
    py::object body = download(dataset, escape_spaces(std::string(kHost) + kCreditPath));
    // calamine: pandas' current reader of legacy .xls workbooks (its xlrd engine is deprecated).
    py::object df = G("pd").attr("read_excel")(G("BytesIO")(body), py::arg("engine") = "calamine");
    py::object iloc = df.attr("iloc");
    df.attr("columns") = iloc[py::int_(0)].attr("values").attr("tolist")();
    df = df.attr("iloc")[py::make_tuple(py::slice(1, std::nullopt, std::nullopt), glue::full_slice())]
             .attr("reset_index")(py::arg("drop") = true);
    df = df.attr("astype")(np.attr("float32"));

    py::list payment_list;
    for (const char* c : {"BILL_AMT1", "BILL_AMT2", "BILL_AMT3", "BILL_AMT4", "BILL_AMT5", "BILL_AMT6", "PAY_AMT1",
                          "PAY_AMT2", "PAY_AMT3", "PAY_AMT4", "PAY_AMT5", "PAY_AMT6"})
        payment_list.append(c);
    py::object sel = py::make_tuple(glue::full_slice(), payment_list);
    py::object block = df.attr("loc")[sel];
    py::object magnitude = np.attr("log10")(np.attr("abs")(block) + py::int_(1));
    py::object loc = df.attr("loc");
    loc[sel] = np.attr("sign")(block.attr("values")) * magnitude;

    auto recode = [&](const char* col, int op, int bound) {
        py::object column = df[py::str(col)];
        py::object mask = glue::rich_compare(column, py::int_(bound), op);
        py::object cells = df.attr("loc");
        cells[py::make_tuple(mask, py::str(col))] = 0;
    };
    recode("EDUCATION", Py_GE, 4);
    recode("MARRIAGE", Py_GE, 3);
    for (const char* c : {"PAY_0", "PAY_2", "PAY_3", "PAY_4", "PAY_5", "PAY_6"}) recode(c, Py_EQ, -2);

    py::list new_col = df.attr("columns").attr("tolist")();
    auto rename = [&](const char* from, const char* to) {
        py::object hits = np.attr("where")(np.attr("array")(new_col).attr("__eq__")(py::str(from)))[py::int_(0)];
        if (py::len(hits) == 0)
            throw py::value_error(std::string("the data set ") + glue::repr_text(dataset) + " has no column '" +
                                  from + "'");
        new_col[hits[py::int_(0)]] = py::str(to);
    };
    rename("PAY_0", "PAY_1");
    rename("default payment next month", "FlagDefault");
    df.attr("columns") = new_col;
    py::list id;
    id.append("ID");
    return df.attr("drop")(id, py::arg("axis") = 1);
}

// Joins inputs and responses side by side and names the columns.
py::object frame(py::object x, py::object y, py::list names) {
    py::object np = G("np");
    py::object joined = np.attr("concatenate")(py::make_tuple(x, y.attr("reshape")(-1, 1)), 1);
    return G("pd").attr("DataFrame")(joined, py::arg("columns") = names);
}

py::object california(py::handle dataset) {
    py::object raw = naming_failure(dataset, [] { return G("fetch_california_housing")(); });
    // A new list: py::list of a list is that same list, and the fetcher's own must stay as it is.
    py::list all;
    for (py::handle n : raw[py::str("feature_names")]) all.append(n);
    for (py::handle t : raw[py::str("target_names")]) all.append(t);
    return frame(raw[py::str("data")], raw[py::str("target")], all);
}

py::list x_names(int n) {
    py::list names;
    for (int i = 0; i < n; ++i) names.append("X" + std::to_string(i));
    names.append("target");
    return names;
}

py::object load_online_data(const Args& a) {
    py::object dataset = a["dataset"];
    auto is = [&](const char* name) { return glue::eq(dataset, name); };
    if (is("BikeSharing")) return bike_sharing(dataset);
    if (is("TaiwanCredit")) return taiwan_credit(dataset);
    if (is("CaliforniaHousing_raw")) return california(dataset);
    if (is("CaliforniaHousing_trim1")) {
        py::object df = california(dataset);
        df[py::str("AveOccup")] = df[py::str("AveOccup")].attr("clip")(py::arg("upper") = 5);
        return df;
    }
    if (is("CaliforniaHousing_trim2")) {
        py::object df = california(dataset);
        for (const char* c : {"AveRooms", "AveBedrms", "Population", "AveOccup"}) {
            py::object q = G("np").attr("quantile")(df[py::str(c)].attr("values"), 0.98, py::arg("method") = "nearest");
            df[py::str(c)] = df[py::str(c)].attr("clip")(py::arg("upper") = q);
        }
        return df;
    }
    if (is("Friedman")) {
        py::tuple xy = G("make_friedman1")(py::arg("n_samples") = 2000, py::arg("n_features") = 10,
                                           py::arg("noise") = 0.1, py::arg("random_state") = 0);
        if (xy.size() != 2) throw py::value_error("make_friedman1 did not return a pair");
        return frame(xy[0], xy[1], x_names(10));
    }
    if (is("CoCircles")) {
        py::tuple xy = G("make_circles")(py::arg("n_samples") = 2000, py::arg("noise") = 0.1, py::arg("random_state") = 0);
        if (xy.size() != 2) throw py::value_error("make_circles did not return a pair");
        return frame(xy[0], xy[1], x_names(2));
    }
    return py::none();
}

}  // namespace

PYBIND11_MODULE(dataset_fetch, m) {
    using orvex::glue::bind_from;
    using orvex::glue::bind_module;
    orvex::glue::set_this_module(m);
    bind_module(m, "np", "numpy");
    bind_module(m, "pd", "pandas");
    bind_from(m, "zipfile", {"ZipFile"});
    py::module_::import("urllib.request");
    bind_module(m, "urllib", "urllib");
    bind_from(m, "io", {"BytesIO", "TextIOWrapper"});
    bind_from(m, "sklearn.datasets", {"make_friedman1", "make_circles", "fetch_california_housing"});
    py::object fn = orvex::glue::make_function("load_online_data(dataset='')", load_online_data);
    fn.attr("__module__") = m.attr("__name__");
    m.attr("load_online_data") = fn;
}
