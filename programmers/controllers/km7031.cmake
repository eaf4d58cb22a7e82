# The KM7031 family's controller sources and tests (included by CMakeLists.txt).
target_sources(programmer_controllers PRIVATE
  src/km7031_controller.cpp include/controllers/km7031_controller.h)

# The KM7031 and KQ91FPGA controllers' rules, end to end through VrlUSB over the virtual box
# and the virtual KM7031 and KQ91FPGA.
corvane_test(programmer_km7031_tests
  SOURCES tests/km7031_test.cpp
  LIBS programmer_controllers vrlusb_transport simcontrollers sim_usbbox corvane_testing
       platform_registry platform_com platform_dynlib brovik_typelib)
target_include_directories(programmer_km7031_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/programmers/vrlusb/tests)
add_dependencies(programmer_km7031_tests VrlUSB Brovik regsvr sim_usbbox)
