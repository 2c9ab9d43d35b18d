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

// Whether pandas refused the call for a time nanoseconds cannot hold (past 2262, before 1677).
bool out_of_ns(py::error_already_set& e) {
    py::object errors = G("pd").attr("errors");
    return e.matches(errors.attr("OutOfBoundsDatetime")) || e.matches(errors.attr("OutOfBoundsTimedelta"));
}

// Periods by their start in microseconds, which hold them where nanoseconds overflow.
py::object period_starts(py::object s) {
    py::object ticks = s.attr("array").attr("asfreq")("us", py::arg("how") = "start").attr("asi8");
    return G("pd").attr("Series")(ticks.attr("view")(py::str("M8[us]")), py::arg("index") = s.attr("index"));
}

// Days since 1970-01-01 UTC: matplotlib's day numbers. Dates that nanoseconds hold are read in
// nanoseconds (float64 rounds the ticks per unit), the others in their own unit.
py::object utc_days(py::object utc) {
    py::object pd = G("pd");
    try {
        return float_values((utc - pd.attr("Timestamp")(0, py::arg("tz") = "UTC")) / one_day());
    } catch (py::error_already_set& e) {
        if (!out_of_ns(e)) throw;
    }
    py::object unit = utc.attr("dt").attr("unit");
    py::object zero = pd.attr("Timestamp")(0, py::arg("tz") = "UTC").attr("as_unit")(unit);
    return float_values((utc - zero) / one_day().attr("as_unit")(unit));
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
        try {
            s = s.attr("dt").attr("to_timestamp")();
        } catch (py::error_already_set& e) {
            if (!out_of_ns(e)) throw;
            s = period_starts(s);
        }
    }
    if (kind == "period" || kind == "datetime64" || kind == "datetime" || kind == "date") {
        py::object dates = pd.attr("to_datetime")(s);
        t.kind = TimeKind::dates;
        t.tz = glue::attr_or_none(dates.attr("dtype"), "tz");
        t.values = dates;
        t.days = utc_days(pd.attr("to_datetime")(dates, py::arg("utc") = true));
    } else if (kind == "timedelta64" || kind == "timedelta") {
        t.kind = TimeKind::durations;
        t.values = pd.attr("to_timedelta")(s);
        t.days = float_values(t.values / one_day());
    }
    return t;
}

py::object days_as_time(py::object days, const TimeDays& t) {
    py::object pd = G("pd");
    const bool durations = t.kind == TimeKind::durations;
    py::object times;
    // To the microsecond: float days hold no finer grain over today's dates.
    try {
        times = durations ? pd.attr("to_timedelta")(days, py::arg("unit") = "D")
                          : pd.attr("to_datetime")(days, py::arg("unit") = "D", py::arg("utc") = true);
        times = times.attr("round")("us");
    } catch (py::error_already_set& e) {
        if (!out_of_ns(e)) throw;
        // Microseconds hold some 290000 years either side of 1970; NaN days stay missing.
        py::object np = G("np"), us = np.attr("rint")(np.attr("asarray")(days, py::arg("dtype") = "float64") * py::float_(86400e6));
        py::object finite = np.attr("isfinite")(us);
        py::object ticks = np.attr("where")(finite, np.attr("where")(finite, us, 0).attr("astype")("int64"),
                                            np.attr("iinfo")("int64").attr("min"));
        if (durations) return pd.attr("TimedeltaIndex")(ticks.attr("view")(py::str("m8[us]"))).attr("tolist")();
        times = pd.attr("DatetimeIndex")(ticks.attr("view")(py::str("M8[us]"))).attr("tz_localize")("UTC");
    }
    if (durations) return times.attr("tolist")();
    times = t.tz.is_none() ? times.attr("tz_localize")(py::none()) : times.attr("tz_convert")(t.tz);
    return times.attr("tolist")();
}

void histogram_as_time(py::dict histogram, const TimeDays& t) {
    for (auto entry : histogram) {
        py::dict e = py::reinterpret_borrow<py::dict>(entry.second);
        for (const char* key : {"mid", "density_x"})
            if (e.contains(key)) e[key] = days_as_time(e[key], t);
    }
}

}  // namespace orvex::profiling
