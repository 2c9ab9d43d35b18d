// A hot loop built once per instruction set, the best picked when the module loads (GCC's
// target_clones), e.g. ORVEX_CLONES("arch=x86-64-v3", "default"). Each site lists its targets.
// Off under AddressSanitizer: the clones' resolvers run while the module is relocated, before
// the sanitizer's runtime can serve instrumented code, and the sanitized build checks the same
// source through its default clone anyway. Off for other compilers and architectures.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define ORVEX_CLONES(...) __attribute__((target_clones(__VA_ARGS__)))
#else
#define ORVEX_CLONES(...)
#endif
