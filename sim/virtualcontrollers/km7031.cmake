# The virtual KM7031 devices' sources and tests (included by CMakeLists.txt).
