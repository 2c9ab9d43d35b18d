// Holds the precompiled pybind11 header that the glue and every module reuse.
