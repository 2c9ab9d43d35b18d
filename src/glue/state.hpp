// Named state of a closure, its member names written once:
//
//   ORVEX_STATE(RuleWalk, table, start, rules);        // struct RuleWalk { py::object table, start, rules; }
//   RuleWalk walk{.table = table, .start = start};     // an unset member is None
//   glue::make_closure("next_rule()", glue::state_object(walk), [](const glue::Args& c) {
//       RuleWalk walk = glue::state<RuleWalk>(c);      // walk.table, walk.start, walk.rules
//       ...
//       glue::save_state(c, walk);                     // when the body changed a member
//   });
//
// The closure carries the members as a types.SimpleNamespace of the same names: the
// collector sees every reference and a repr shows what the closure holds.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string_view>
#include <tuple>

#include "glue/pyclass.hpp"

// struct Name { py::object member, ...; } with the member names kept as text.
#define ORVEX_STATE(Name, ...)                                      \
    struct Name {                                                   \
        ::pybind11::object __VA_ARGS__;                             \
        static constexpr std::string_view state_names = #__VA_ARGS__; \
    }

namespace orvex::glue {

namespace py = pybind11;

namespace state_detail {

constexpr std::size_t count_names(std::string_view names) {
    std::size_t n = 1;
    for (char ch : names) n += ch == ',';
    return n;
}

// The members of s in declaration order, as references.
template <class S>
auto members(S& s) {
    constexpr std::size_t n = count_names(S::state_names);
    static_assert(sizeof(S) == n * sizeof(py::object), "every member of the state is a named py::object");
    if constexpr (n == 1) {
        auto& [a] = s;
        return std::tie(a);
    } else if constexpr (n == 2) {
        auto& [a, b] = s;
        return std::tie(a, b);
    } else if constexpr (n == 3) {
        auto& [a, b, c] = s;
        return std::tie(a, b, c);
    } else if constexpr (n == 4) {
        auto& [a, b, c, d] = s;
        return std::tie(a, b, c, d);
    } else if constexpr (n == 5) {
        auto& [a, b, c, d, e] = s;
        return std::tie(a, b, c, d, e);
    } else if constexpr (n == 6) {
        auto& [a, b, c, d, e, f] = s;
        return std::tie(a, b, c, d, e, f);
    } else if constexpr (n == 7) {
        auto& [a, b, c, d, e, f, g] = s;
        return std::tie(a, b, c, d, e, f, g);
    } else if constexpr (n == 8) {
        auto& [a, b, c, d, e, f, g, h] = s;
        return std::tie(a, b, c, d, e, f, g, h);
    } else if constexpr (n == 9) {
        auto& [a, b, c, d, e, f, g, h, i] = s;
        return std::tie(a, b, c, d, e, f, g, h, i);
    } else if constexpr (n == 10) {
        auto& [a, b, c, d, e, f, g, h, i, j] = s;
        return std::tie(a, b, c, d, e, f, g, h, i, j);
    } else if constexpr (n == 11) {
        auto& [a, b, c, d, e, f, g, h, i, j, k] = s;
        return std::tie(a, b, c, d, e, f, g, h, i, j, k);
    } else if constexpr (n == 12) {
        auto& [a, b, c, d, e, f, g, h, i, j, k, l] = s;
        return std::tie(a, b, c, d, e, f, g, h, i, j, k, l);
    } else {
        static_assert(n <= 12, "a closure's state of more than twelve members: keep it on an object instead");
    }
}

// The first name of the comma-separated list, which loses it.
inline py::str next_name(std::string_view& names) {
    std::size_t comma = names.find(',');
    std::string_view name = names.substr(0, comma);
    names.remove_prefix(comma == std::string_view::npos ? names.size() : comma + 1);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    return py::str(name.data(), name.size());
}

// Calls f(name, member) for each member of s, in order.
template <class S, class F>
void each_member(S& s, F&& f) {
    std::string_view names = S::state_names;
    std::apply([&](auto&... member) { (f(next_name(names), member), ...); }, members(s));
}

}  // namespace state_detail

// The closure state of s: a namespace of its members (None for an unset one).
template <class S>
py::object state_object(const S& s) {
    py::object ns = py::module_::import("types").attr("SimpleNamespace")();
    S copy = s;
    state_detail::each_member(copy, [&](const py::str& name, py::object& member) {
        py::setattr(ns, name, member ? member : py::none());
    });
    return ns;
}

// The members of a state object made by state_object(S{...}), e.g. another closure's
// state kept in this one's.
template <class S>
S state_of(py::handle ns) {
    S s;
    state_detail::each_member(s, [&](const py::str& name, py::object& member) { member = py::getattr(ns, name); });
    return s;
}

// The state a closure made with state_object(S{...}) carries.
template <class S>
S state(const Args& c) {
    return state_of<S>(c.state());
}

// Keeps the members of s as the closure's state for its next call.
template <class S>
void save_state(const Args& c, S s) {
    py::handle ns = c.state();
    state_detail::each_member(s, [&](const py::str& name, py::object& member) {
        py::setattr(ns, name, member ? member : py::none());
    });
}

}  // namespace orvex::glue
