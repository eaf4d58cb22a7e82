# The virtual KM7046 devices' sources and tests (included by CMakeLists.txt).
