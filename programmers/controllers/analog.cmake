# The Analog family's controller sources and tests (included by CMakeLists.txt).
target_sources(programmer_controllers PRIVATE
  src/analog_controllers.cpp include/controllers/analog_controllers.h)

# The bit streams on a transport that hands the exact bit counts to a virtual chip, and the
# controllers end to end through VrlUSB over the virtual USB box (the VrlUSB rig).
corvane_test(programmer_analog_tests
  SOURCES tests/analog_test.cpp
  LIBS programmer_controllers vrlusb_transport simcontrollers sim_usbbox corvane_testing
       platform_registry platform_com platform_dynlib brovik_typelib)
target_include_directories(programmer_analog_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/programmers/vrlusb/tests)
add_dependencies(programmer_analog_tests VrlUSB Brovik regsvr sim_usbbox)
