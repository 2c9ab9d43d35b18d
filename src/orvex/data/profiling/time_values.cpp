// Dates, periods and durations as numbers of days: the one form in which the profiles and
// the numeric views read time, and the way back.
#include <string>

#include "glue/arrays.hpp"
#include "module.hpp"

namespace orvex::profiling {

namespace {

py::object one_day() { return G("pd").attr("Timedelta")(py::arg("days") = 1); }

py::object float_values(py::object series) {
    return glue::nullable_values(series, py::str("float64"));
}

}  // namespace

TimeDays time_days(py::object values) {
    py::object pd = G("pd");
    TimeDays t;
    py::object s = py::isinstance(values, pd.attr("Series")) ? values : pd.attr("Series")(values);
    const std::string kind = py::str(pd.attr("api").attr("types").attr("infer_dtype")(s, py::arg("skipna") = true));
    if (kind == "period") {
        // Periods by their start; one frequency only (pandas gives objects otherwise).
        if (!py::isinstance(s.attr("dtype"), pd.attr("PeriodDtype"))) return t;
        s = s.attr("dt").attr("to_timestamp")();
    }
    if (kind == "period" || kind == "datetime64" || kind == "datetime" || kind == "date") {
        py::object dates = pd.attr("to_datetime")(s);
        t.kind = TimeKind::dates;
        t.tz = glue::attr_or_none(dates.attr("dtype"), "tz");
        t.values = dates;
        // Days since 1970-01-01 UTC: matplotlib's day numbers.
        py::object utc = pd.attr("to_datetime")(dates, py::arg("utc") = true);
        t.days = float_values((utc - pd.attr("Timestamp")(0, py::arg("tz") = "UTC")) / one_day());
    } else if (kind == "timedelta64" || kind == "timedelta") {
        t.kind = TimeKind::durations;
        t.values = pd.attr("to_timedelta")(s);
        t.days = float_values(t.values / one_day());
    }
    return t;
}

py::object days_as_time(py::object days, const TimeDays& t) {
    py::object pd = G("pd");
    // To the microsecond: float days hold no finer grain over today's dates.
    if (t.kind == TimeKind::durations)
        return pd.attr("to_timedelta")(days, py::arg("unit") = "D").attr("round")("us").attr("tolist")();
    py::object dates = pd.attr("to_datetime")(days, py::arg("unit") = "D", py::arg("utc") = true).attr("round")("us");
    dates = t.tz.is_none() ? dates.attr("tz_localize")(py::none()) : dates.attr("tz_convert")(t.tz);
    return dates.attr("tolist")();
}

void histogram_as_time(py::dict histogram, const TimeDays& t) {
    for (auto entry : histogram) {
        py::dict e = py::reinterpret_borrow<py::dict>(entry.second);
        for (const char* key : {"mid", "density_x"})
            if (e.contains(key)) e[key] = days_as_time(e[key], t);
    }
}

}  // namespace orvex::profiling
