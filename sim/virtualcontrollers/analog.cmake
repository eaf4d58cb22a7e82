# The virtual analog chips' sources and tests (included by CMakeLists.txt).
target_sources(simcontrollers PRIVATE virtual_analog.cpp virtual_analog.h)
target_link_libraries(simcontrollers PUBLIC bitvec)

corvane_test(sim_analog_tests SOURCES tests/virtual_analog_test.cpp LIBS simcontrollers)
