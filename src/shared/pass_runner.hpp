// One runner for every pass over a side's rows (x, y, the model). A pass is written once: the
// typed partial result of one part of the rows, the core's merge of two partials, and one codec
// to and from Python. A Dask table runs it on its partitions where they lie (map_partitions, the
// model run on the workers) and merges the partials in a tree there; a table in memory is one
// partition, read the same way, its partial the result.
#pragma once

#include <pybind11/pybind11.h>

#include <pybind11/stl.h>

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "shared/dask_door.hpp"

namespace orvex::shared {

namespace py = pybind11;

// ---- What the workers are told: typed orders with one codec

// How a value of an order travels to the workers and back. Numbers, flags, text, Python
// objects, lists and optional values are known here; a module teaches it its own structs by
// a specialisation of OrderValue<T> with `to(v) -> py::object` and `from(h) -> T`.
template <class T, class = void>
struct OrderValue {
    static py::object to(const T& v) { return py::cast(v); }
    static T from(py::handle h) { return h.cast<T>(); }
};
template <class T>
struct OrderValue<T, std::enable_if_t<std::is_base_of_v<py::handle, T>>> {
    static py::object to(const T& v) { return v; }
    static T from(py::handle h) { return py::reinterpret_borrow<T>(h); }
};
template <class T>
struct OrderValue<std::vector<T>> {
    static py::object to(const std::vector<T>& v) {
        py::list out;
        for (const T& e : v) out.append(OrderValue<T>::to(e));
        return out;
    }
    static std::vector<T> from(py::handle h) {
        std::vector<T> out;
        for (py::handle e : h) out.push_back(OrderValue<T>::from(e));
        return out;
    }
};
template <class T>
struct OrderValue<std::optional<T>> {
    static py::object to(const std::optional<T>& v) { return v ? OrderValue<T>::to(*v) : py::object(py::none()); }
    static std::optional<T> from(py::handle h) {
        return h.is_none() ? std::nullopt : std::optional<T>(OrderValue<T>::from(h));
    }
};

// A struct of a module's own whose `fields(f)` names each member once travels as the tuple of
// its fields in that order.
template <class T>
concept FieldStruct = !std::is_base_of_v<py::handle, T> && requires(T& t) { t.fields([](const char*, auto&) {}); };
template <FieldStruct T>
struct OrderValue<T> {
    static py::object to(const T& v) {
        py::list out;
        const_cast<T&>(v).fields([&](const char*, auto& m) { out.append(OrderValue<std::remove_cvref_t<decltype(m)>>::to(m)); });
        return py::tuple(out);
    }
    static T from(py::handle h) {
        T v;
        py::tuple t = py::reinterpret_borrow<py::tuple>(h);
        std::size_t i = 0;
        v.fields([&](const char*, auto& m) { m = OrderValue<std::remove_cvref_t<decltype(m)>>::from(t[i++]); });
        return v;
    }
};

// The codec of a pass whose partial OrderValue carries (a FieldStruct, a list of them, ...):
// the pass derives from it.
template <class P>
struct OrderCodec {
    using Partial = P;
    static py::object encode(const P& v) { return OrderValue<P>::to(v); }
    static P decode(py::handle h) { return OrderValue<P>::from(h); }
};

// Which of the model's outputs a pass makes on each partition before its step reads it
// (every: predict and all of predict_proba's output, for a model of more than two classes).
enum class Outputs { none, predict, proba, both, every };

// What the door reads of every pass's orders: the model, and which outputs it makes.
struct ModelOrders {
    py::object model = py::none();
    Outputs outputs = Outputs::none;
};

// A pass's orders: a struct deriving from ModelOrders whose `fields(f)` names each of its
// fields once, f("key", member); the codec below writes and reads exactly those keys, so a step
// cannot read one that no caller wrote.
template <class O>
concept Orders = std::derived_from<O, ModelOrders> && std::default_initializable<O>;

// The orders as the workers get them: the door's keys (step, model, predict) and the fields;
// a field named as a door key is refused.
template <Orders O>
py::dict encode_orders(const O& o, const char* step) {
    py::dict d;
    d["step"] = py::str(step);
    d["model"] = o.model;
    static constexpr const char* kOutputs[] = {nullptr, "predict", "proba", "both", "every"};
    if (const char* made = kOutputs[static_cast<int>(o.outputs)]) d["predict"] = py::str(made);
    const_cast<O&>(o).fields([&](const char* key, auto& member) {
        for (std::string_view door : kDoorKeys)
            if (door == key)
                throw std::logic_error(std::string("the orders of step '") + step + "' name a field '" + key +
                                       "', a key the door writes itself; rename the field");
        d[key] = OrderValue<std::remove_cvref_t<decltype(member)>>::to(member);
    });
    return d;
}

// The orders a partition was told.
template <Orders O>
O decode_orders(const py::dict& d) {
    O o;
    o.model = d["model"];
    const std::string made = d.contains("predict") ? py::str(d["predict"]).cast<std::string>() : "";
    o.outputs = made == "predict" ? Outputs::predict : made == "proba" ? Outputs::proba
              : made == "both"    ? Outputs::both    : made == "every" ? Outputs::every : Outputs::none;
    o.fields([&](const char* key, auto& member) {
        member = OrderValue<std::remove_cvref_t<decltype(member)>>::from(d[key]);
    });
    return o;
}

// ---- Passes

// P::name, the step's name the workers know it by; P::Orders, what each partition is told;
// P::Partial, the partial result; P::step(partition, orders) -> Partial; P::merge(into, part),
// the part's rows after into's; P::encode(partial) -> a Python value; P::decode(value) -> Partial.
template <class P>
concept Pass = Orders<typename P::Orders> &&
               requires(const Partition& p, const typename P::Orders& o, typename P::Partial& acc,
                        const typename P::Partial& part, py::handle h) {
                   { P::name } -> std::convertible_to<const char*>;
                   { P::step(p, o) } -> std::same_as<typename P::Partial>;
                   P::merge(acc, part);
                   { P::encode(part) } -> std::convertible_to<py::object>;
                   { P::decode(h) } -> std::same_as<typename P::Partial>;
               };

// x and y as a side of passes: a Dask side where either is on Dask (ValueErrors as dask_side
// gives them), else the table in memory as one partition (x a DataFrame, an array's columns
// named by position).
DaskSide pass_side(py::handle x, py::handle y, const std::string& x_name, const std::string& y_name);
// The rows of a side's x and of its y (its values raveled) where both are at hand without a pass
// (a table in memory); none for a side on Dask, whose partitions are checked as they are read.
std::optional<std::pair<std::int64_t, std::int64_t>> rows_at_hand(const DaskSide& side);

// What the workers run of pass P: its step, the partial encoded, and the merge of encoded partials.
template <Pass P>
std::pair<std::string, PartitionStep> pass_step() {
    return {P::name, [](const Partition& p) -> py::object {
                return P::encode(P::step(p, decode_orders<typename P::Orders>(p.task)));
            }};
}
// A step of one value per row (per_row_array, with_kept_scores) reading orders of type O.
template <Orders O>
std::pair<std::string, PartitionStep> per_row_step(const char* name, py::object (*step)(const Partition&, const O&)) {
    return {name, [step](const Partition& p) -> py::object { return step(p, decode_orders<O>(p.task)); }};
}
// A step whose partials come back one per partition, in partition order (partition_results,
// partition_results_beside), reading orders of type O.
template <Orders O>
std::pair<std::string, PartitionStep> partials_step(const char* name, py::object (*step)(const Partition&, const O&)) {
    return per_row_step<O>(name, step);
}
template <Pass P>
std::pair<std::string, PartialMerge> pass_merge() {
    return {P::name, [](const std::vector<py::object>& parts) -> py::object {
                typename P::Partial acc = P::decode(parts.at(0));
                for (std::size_t i = 1; i < parts.size(); ++i) P::merge(acc, P::decode(parts[i]));
                return P::encode(acc);
            }};
}

// The steps and merges a module's passes register with the workers (register_dask_partition),
// gathered from the files that write them.
struct PassTable {
    std::map<std::string, PartitionStep> steps;
    std::map<std::string, PartialMerge> merges;
    template <Pass... P>
    static PassTable of() {
        PassTable t;
        (t.steps.insert(pass_step<P>()), ...);
        (t.merges.insert(pass_merge<P>()), ...);
        return t;
    }
    PassTable& add(PassTable other) {
        steps.merge(other.steps);
        merges.merge(other.merges);
        return *this;
    }
};
inline void register_passes(py::module_& m, PassTable t) {
    register_dask_partition(m, std::move(t.steps), std::move(t.merges));
}

// A side's pass and what its partitions are told.
template <Pass P>
struct SidePass {
    const DaskSide& side;
    typename P::Orders orders;
};

// Pass P on each side, its merged partial per side, in the order given; Dask sides are
// computed together (apart where their graphs share a name).
template <Pass P>
std::vector<typename P::Partial> run_passes(const std::vector<SidePass<P>>& passes) {
    std::vector<typename P::Partial> out(passes.size());
    std::vector<DaskPass> on_dask;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < passes.size(); ++i) {
        const SidePass<P>& sp = passes[i];
        py::dict task = encode_orders(sp.orders, P::name);  // each side told its own names
        if (!sp.side.in_memory) {
            on_dask.push_back({sp.side, task});
            at.push_back(i);
            continue;
        }
        told_side(task, sp.side);
        out[i] = P::step(read_partition(sp.side.x, sp.side.y, task, sp.side.scores), sp.orders);
    }
    if (on_dask.empty()) return out;
    std::vector<py::object> merged = merged_results(on_dask);
    for (std::size_t k = 0; k < at.size(); ++k) out[at[k]] = P::decode(merged[k]);
    return out;
}

template <Pass P>
typename P::Partial run_pass(const DaskSide& side, const typename P::Orders& orders) {
    return run_passes<P>({{side, orders}})[0];
}

// Pass P's merged partial on the side with these orders, known without running it (read off
// another pass's): a later run of it in the same fitted object's calls runs nothing.
template <Pass P>
void keep_merged(const DaskSide& side, const typename P::Orders& orders, const typename P::Partial& merged) {
    if (!side.in_memory) keep_merged(side, encode_orders(orders, P::name), P::encode(merged));
}

// The memory case of the runner: a table in memory is one partition whose columns the fit has
// already converted and whose scores it has made (P::Rows, read where they lie). Its step runs
// on those directly, the partial merged into an empty one, with no re-read, model or codec.
template <class P>
concept RowsPass = Pass<P> && requires(const typename P::Rows& r, const typename P::Orders& o) {
    { P::on_rows(r, o) } -> std::same_as<typename P::Partial>;
};
template <RowsPass P>
typename P::Partial run_on_rows(const typename P::Rows& rows, const typename P::Orders& orders) {
    typename P::Partial out{};
    P::merge(out, P::on_rows(rows, orders));
    return out;
}

// A per-row step `step` of the side, its orders `o`, as a Dask array of `dtype` (lengths: the
// rows of each partition).
template <Orders O>
py::object per_row_values(const DaskSide& side, const char* step, const O& o, const std::vector<std::int64_t>& lengths,
                          const std::string& dtype = "float64") {
    return per_row_array(side, encode_orders(o, step), lengths, dtype);
}

}  // namespace orvex::shared
