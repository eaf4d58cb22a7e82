# The activation part of platform_com (creation by class id, ProgIDs, component categories,
# registration scripts) and the per-library module framework. Included from
# platform/com/CMakeLists.txt.
set(CORVANE_COM_ACTIVATION_DIR ${CMAKE_CURRENT_LIST_DIR})

target_sources(platform_com PRIVATE
  ${CORVANE_COM_ACTIVATION_DIR}/activation.h
  ${CORVANE_COM_ACTIVATION_DIR}/activation.cpp
  ${CORVANE_COM_ACTIVATION_DIR}/categories.h
  ${CORVANE_COM_ACTIVATION_DIR}/categories.cpp
  ${CORVANE_COM_ACTIVATION_DIR}/category_manager.h
  ${CORVANE_COM_ACTIVATION_DIR}/regscript.h
  ${CORVANE_COM_ACTIVATION_DIR}/regscript.cpp)
target_link_libraries(platform_com PUBLIC platform_registry platform_dynlib)

# Linked into each component library (and each program that defines objects), so that every
# one has its own object count and class table.
add_library(platform_com_module STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/module.h
  ${CMAKE_CURRENT_SOURCE_DIR}/module.cpp)
target_include_directories(platform_com_module PUBLIC ${CORVANE_PLATFORM_INCLUDE})
target_link_libraries(platform_com_module PUBLIC platform_com platform_registry platform_dynlib)

# The export list of every component library: the four entry points and nothing else.
#   corvane_export_map(MyComponent ${CORVANE_COM_COMPONENT_EXPORTS})
set(CORVANE_COM_COMPONENT_EXPORTS ${CORVANE_COM_ACTIVATION_DIR}/component.map
    CACHE INTERNAL "export list of component libraries")

set(ACT_TESTS ${CORVANE_COM_ACTIVATION_DIR}/tests)

# Component libraries for the tests: a registered component with two classes, a second
# component, and a library without DllGetClassObject.
corvane_test_library(com_test_widgets
  SOURCES ${ACT_TESTS}/widgets/widgets.cpp ${ACT_TESTS}/widgets/exports.cpp
  LIBS platform_com_module
  EXPORTS ${CORVANE_COM_COMPONENT_EXPORTS})
corvane_test_library(com_test_gadget
  SOURCES ${ACT_TESTS}/gadget/gadget.cpp ${ACT_TESTS}/gadget/exports.cpp
  LIBS platform_com_module
  EXPORTS ${CORVANE_COM_COMPONENT_EXPORTS})
corvane_test_library(com_test_noexport
  SOURCES ${ACT_TESTS}/noexport.cpp
  LIBS platform_com
  EXPORTS ${ACT_TESTS}/noexport.map)

corvane_test(com_activation_test
  SOURCES ${ACT_TESTS}/regscript_test.cpp ${ACT_TESTS}/categories_test.cpp
          ${ACT_TESTS}/activation_test.cpp
  LIBS platform_com_module)
add_dependencies(com_activation_test com_test_widgets com_test_gadget com_test_noexport regsvr)

corvane_fuzzer(fuzz_regscript SOURCES ${ACT_TESTS}/fuzz_regscript.cpp LIBS platform_com)
