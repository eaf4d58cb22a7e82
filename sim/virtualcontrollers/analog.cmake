# The virtual analog chips' sources and tests (included by CMakeLists.txt).
target_sources(simcontrollers PRIVATE virtual_analog.cpp virtual_analog.h)

corvane_test(sim_analog_tests SOURCES tests/virtual_analog_test.cpp LIBS simcontrollers)
