# The Analog family's controller sources and tests (included by CMakeLists.txt).
target_sources(programmer_controllers PRIVATE src/analog_controllers.cpp)
