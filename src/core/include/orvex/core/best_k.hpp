// The k best (distance, position) pairs a nearest-neighbour search has seen so far, sorted
// ascending in caller-owned arrays; a distance tie goes to the lower position, so that every
// search answers as a stable sort of all distances would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace orvex::core {

struct BestK {
    std::size_t k, n = 0;
    double* dist;
    int64_t* pos;
    double worst() const { return n < k ? std::numeric_limits<double>::infinity() : dist[k - 1]; }
    bool beats_worst(double dd, int64_t p) const {
        if (n < k) return true;
        return dd < dist[k - 1] || (dd == dist[k - 1] && p < pos[k - 1]);
    }
    void insert(double dd, int64_t p) {
        std::size_t i = n < k ? n++ : k - 1;
        while (i > 0 && (dd < dist[i - 1] || (dd == dist[i - 1] && p < pos[i - 1]))) {
            dist[i] = dist[i - 1];
            pos[i] = pos[i - 1];
            --i;
        }
        dist[i] = dd;
        pos[i] = p;
    }
    void offer(double dd, int64_t p) {
        if (beats_worst(dd, p)) insert(dd, p);
    }
};

}  // namespace orvex::core
