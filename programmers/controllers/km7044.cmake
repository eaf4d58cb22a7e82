# The KM7044 family's controller sources and tests (included by CMakeLists.txt).
target_sources(programmer_controllers PRIVATE src/km7044_controller.cpp)
