# The KM7044 family's controller sources and tests (included by CMakeLists.txt).
target_sources(programmer_controllers PRIVATE
  src/km7044_controller.cpp include/controllers/km7044_controller.h)

# The controller's rules, end to end through VrlUSB over the virtual box and a virtual KM7044.
corvane_test(programmer_km7044_tests
  SOURCES tests/km7044_test.cpp
  LIBS programmer_controllers vrlusb_transport simcontrollers sim_usbbox corvane_testing
       platform_registry platform_com platform_dynlib brovik_typelib)
target_include_directories(programmer_km7044_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/programmers/vrlusb/tests)
add_dependencies(programmer_km7044_tests VrlUSB Brovik regsvr sim_usbbox)
