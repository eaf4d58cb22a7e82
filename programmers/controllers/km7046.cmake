# The KM7046 family's controller sources and tests (included by CMakeLists.txt).
target_sources(programmer_controllers PRIVATE
  src/km7046_controller.cpp include/controllers/km7046_controller.h)

# The controller's rules, end to end through VrlUSB over the virtual box and a virtual KM7046.
corvane_test(programmer_km7046_tests
  SOURCES tests/km7046_test.cpp
  LIBS programmer_controllers vrlusb_transport simcontrollers sim_usbbox corvane_testing
       platform_registry platform_com platform_dynlib brovik_typelib)
target_include_directories(programmer_km7046_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/programmers/vrlusb/tests)
add_dependencies(programmer_km7046_tests VrlUSB Brovik regsvr sim_usbbox)
