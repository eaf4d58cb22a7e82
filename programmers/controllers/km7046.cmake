# The KM7046 family's controller sources and tests (included by CMakeLists.txt).
target_sources(programmer_controllers PRIVATE src/km7046_controller.cpp)
