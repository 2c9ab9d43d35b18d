#include "orvex/core/parallel.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#if defined(__linux__)
#include <dlfcn.h>
#include <link.h>
#include <sched.h>
#endif

namespace orvex::core {

namespace {

unsigned affinity_cores() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
#endif
    const unsigned hw = std::thread::hardware_concurrency();
    return hw == 0 ? 1 : hw;
}

// A container's CPU quota (cgroup v2 "cpu.max": quota and period, or "max"), rounded up to
// whole cores; 0 when there is none. Read once: it does not change under a running process.
unsigned quota_cores() {
    static const unsigned cores = [] {
        std::ifstream f("/sys/fs/cgroup/cpu.max");
        std::string quota;
        double period = 0;
        if (!(f >> quota >> period) || quota == "max" || period <= 0) return 0u;
        const double q = std::strtod(quota.c_str(), nullptr);
        if (!(q > 0)) return 0u;
        return static_cast<unsigned>(std::max(1.0, std::ceil(q / period)));
    }();
    return cores;
}

// A thread count from the environment (OMP_NUM_THREADS: its first level), 0 when unset or
// not a positive number.
unsigned env_threads(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return 0;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    return (end != v && n > 0) ? static_cast<unsigned>(std::min<long>(n, 1 << 16)) : 0;
}

#if defined(__linux__)
// The OpenMP runtimes loaded in the process (scikit-learn's, XGBoost's, ...): their
// omp_get_max_threads gives the limit a user set through threadpoolctl or omp_set_num_threads.
// Found again only when libraries were loaded or unloaded since the last look.
using MaxThreads = int (*)();

struct OpenMpRuntimes {
    std::mutex lock;
    unsigned long long adds = ~0ull, subs = ~0ull;
    std::vector<MaxThreads> getters;
};

bool is_openmp(const char* path) {
    const char* base = std::strrchr(path, '/');
    base = base ? base + 1 : path;
    return std::strncmp(base, "libgomp", 7) == 0 || std::strncmp(base, "libomp", 6) == 0 ||
           std::strncmp(base, "libiomp", 7) == 0;
}

unsigned openmp_limit() {
    static OpenMpRuntimes rt;
    std::lock_guard<std::mutex> hold(rt.lock);
    struct Seen {
        unsigned long long adds = 0, subs = 0;
        std::vector<std::string> paths;
    } seen;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t size, void* data) {
            auto* s = static_cast<Seen*>(data);
            if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof(info->dlpi_subs))
                s->adds = info->dlpi_adds, s->subs = info->dlpi_subs;
            if (info->dlpi_name && info->dlpi_name[0] && is_openmp(info->dlpi_name)) s->paths.emplace_back(info->dlpi_name);
            return 0;
        },
        &seen);
    if (seen.adds != rt.adds || seen.subs != rt.subs) {
        rt.adds = seen.adds, rt.subs = seen.subs;
        rt.getters.clear();
        for (const std::string& p : seen.paths) {
            // RTLD_NOLOAD: only a library already loaded; the handle kept open keeps it loaded.
            void* h = dlopen(p.c_str(), RTLD_LAZY | RTLD_NOLOAD);
            if (h == nullptr) continue;
            if (void* sym = dlsym(h, "omp_get_max_threads")) rt.getters.push_back(reinterpret_cast<MaxThreads>(sym));
        }
    }
    unsigned limit = 0;
    for (MaxThreads get : rt.getters) {
        const int n = get();
        if (n > 0) limit = limit == 0 ? static_cast<unsigned>(n) : std::min(limit, static_cast<unsigned>(n));
    }
    return limit;
}
#else
unsigned openmp_limit() { return 0; }
#endif

}  // namespace

unsigned usable_threads() {
    unsigned n = affinity_cores();
    if (const unsigned q = quota_cores(); q > 0) n = std::min(n, q);
    if (detail::inherited_limit > 0) n = std::min(n, detail::inherited_limit);
    // ORVEX_NUM_THREADS sets ours apart from the models' OpenMP threads; without it, a
    // limit set for OpenMP (a joblib worker's, threadpoolctl's) holds for ours too.
    if (const unsigned own = env_threads("ORVEX_NUM_THREADS"); own > 0) return std::min(n, own);
    for (unsigned cap : {env_threads("OMP_NUM_THREADS"), openmp_limit()})
        if (cap > 0) n = std::min(n, cap);
    return std::max(n, 1u);
}

}  // namespace orvex::core
