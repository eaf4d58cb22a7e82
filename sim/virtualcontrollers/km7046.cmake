# The virtual KM7046 devices' sources and tests (included by CMakeLists.txt).
target_sources(simcontrollers PRIVATE virtual_km7046.cpp virtual_km7046.h)

corvane_test(sim_km7046_tests SOURCES tests/virtual_km7046_test.cpp LIBS simcontrollers)
