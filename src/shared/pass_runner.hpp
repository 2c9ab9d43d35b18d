// One runner for every pass over a side's rows (x, y, the model). A pass is written once: the
// typed partial result of one part of the rows, the core's merge of two partials, and one codec
// to and from Python. A Dask table runs it on its partitions where they lie (map_partitions, the
// model run on the workers) and merges the partials in a tree there; a table in memory is one
// partition, read the same way, its partial the result.
#pragma once

#include <pybind11/pybind11.h>

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shared/dask_door.hpp"

namespace orvex::shared {

namespace py = pybind11;

// P::name, the step's name the workers know it by; P::Partial, the partial result;
// P::step(partition) -> Partial; P::merge(into, part), the part's rows after into's;
// P::encode(partial) -> a Python value; P::decode(value) -> Partial.
template <class P>
concept Pass = requires(const Partition& p, typename P::Partial& acc, const typename P::Partial& part,
                        py::handle h) {
    { P::name } -> std::convertible_to<const char*>;
    { P::step(p) } -> std::same_as<typename P::Partial>;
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
    return {P::name, [](const Partition& p) -> py::object { return P::encode(P::step(p)); }};
}
template <Pass P>
std::pair<std::string, PartialMerge> pass_merge() {
    return {P::name, [](const std::vector<py::object>& parts) -> py::object {
                typename P::Partial acc = P::decode(parts.at(0));
                for (std::size_t i = 1; i < parts.size(); ++i) P::merge(acc, P::decode(parts[i]));
                return P::encode(acc);
            }};
}

// A side's pass and what its partitions are told (task["step"] is set to the pass's name).
struct SidePass {
    const DaskSide& side;
    py::dict task;
};

// Pass P on each side, its merged partial per side, in the order given; Dask sides are
// computed together (apart where their graphs share a name).
template <Pass P>
std::vector<typename P::Partial> run_passes(const std::vector<SidePass>& passes) {
    std::vector<typename P::Partial> out(passes.size());
    std::vector<DaskPass> on_dask;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < passes.size(); ++i) {
        const SidePass& sp = passes[i];
        py::dict task = sp.task.attr("copy")();  // each side told its own names
        task["step"] = py::str(P::name);
        if (!sp.side.in_memory) {
            on_dask.push_back({sp.side, task});
            at.push_back(i);
            continue;
        }
        told_side(task, sp.side);
        out[i] = P::step(read_partition(sp.side.x, sp.side.y, task, sp.side.scores));
    }
    if (on_dask.empty()) return out;
    std::vector<py::object> merged = merged_results(on_dask);
    for (std::size_t k = 0; k < at.size(); ++k) out[at[k]] = P::decode(merged[k]);
    return out;
}

template <Pass P>
typename P::Partial run_pass(const DaskSide& side, py::dict task) {
    return run_passes<P>({{side, task}})[0];
}

}  // namespace orvex::shared
