# The virtual KM7044 devices' sources and tests (included by CMakeLists.txt).
target_sources(simcontrollers PRIVATE virtual_km7044.cpp virtual_km7044.h)

corvane_test(sim_km7044_tests SOURCES tests/virtual_km7044_test.cpp LIBS simcontrollers)
