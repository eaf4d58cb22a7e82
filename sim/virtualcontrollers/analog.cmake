# The virtual analog chips' sources and tests (included by CMakeLists.txt).
