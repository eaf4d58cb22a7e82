# The virtual KM7044 devices' sources and tests (included by CMakeLists.txt).
