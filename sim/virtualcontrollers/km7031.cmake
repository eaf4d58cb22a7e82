# The virtual KM7031 and KQ91FPGA devices' sources and tests (included by CMakeLists.txt).
target_sources(simcontrollers PRIVATE virtual_km7031.cpp virtual_km7031.h)
corvane_test(sim_km7031_tests SOURCES tests/virtual_km7031_test.cpp LIBS simcontrollers)
