# Build conventions shared by every deliverable, platform layer and test.
#
# build/bin is the program folder: every program and shared library lands there and
# finds its neighbours through RPATH $ORIGIN. Tests and test-only libraries land in
# build/tests and find the program folder through $ORIGIN/../bin.

file(WRITE ${CMAKE_BINARY_DIR}/fuzzers.txt "")

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

set(CORVANE_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
set(CORVANE_TEST_DIR ${CMAKE_BINARY_DIR}/tests)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CORVANE_BIN_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CORVANE_BIN_DIR})
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)

set(CMAKE_SKIP_BUILD_RPATH OFF)
set(CMAKE_BUILD_WITH_INSTALL_RPATH ON)
set(CMAKE_INSTALL_RPATH "$ORIGIN")
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# Several deliverables export the same names into one process: nothing is visible
# unless exported on purpose, and a library binds its own symbols first.
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>:LINKER:-Bsymbolic>)
# clang links the sanitizer runtime into programs only, so a sanitized shared library has
# references that only the program resolves.
if(NOT CORVANE_FUZZ AND NOT (CORVANE_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>:LINKER:--no-undefined>)
endif()
add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,MODULE_LIBRARY>:LINKER:-Bsymbolic>)

add_compile_options(-Wall -Wextra)
if(CORVANE_WERROR)
  add_compile_options(-Werror)
endif()

if(CORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # A shared library built with the sanitizers references the runtime that the
  # program brings in; --no-undefined cannot see that.
endif()

if(CORVANE_FUZZ)
  # Coverage for everything the fuzzers reach; the fuzzers themselves add the driver.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
include(GoogleTest)

# corvane_export_map(<target> <map-file>): the library's export list.
function(corvane_export_map target map)
  get_filename_component(map_abs ${map} ABSOLUTE)
  target_link_options(${target} PRIVATE "LINKER:--version-script=${map_abs}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map_abs})
endfunction()

# corvane_test(<name> SOURCES ... [LIBS ...]): a GoogleTest executable in build/tests,
# run by CTest from the build/tests folder with its cases discovered one by one.
function(corvane_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                        Threads::Threads)
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CORVANE_TEST_DIR}
    INSTALL_RPATH "$ORIGIN:$ORIGIN/../bin")
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CORVANE_TEST_DIR} TEST_PREFIX "${name}."
                       DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "CORVANE_BIN_DIR=${CORVANE_BIN_DIR}")
endfunction()

# corvane_test_library(<name> SOURCES ... [LIBS ...] [EXPORTS map]): a shared library
# that exists only for tests (a component to register, a library to load), placed in
# build/tests beside the test programs.
function(corvane_test_library name)
  cmake_parse_arguments(T "" "EXPORTS" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CORVANE_TEST_DIR}
    INSTALL_RPATH "$ORIGIN:$ORIGIN/../bin")
  if(T_EXPORTS)
    corvane_export_map(${name} ${T_EXPORTS})
  endif()
endfunction()

# corvane_fuzzer(<name> SOURCES ... [LIBS ...]): a libFuzzer target, built only in the
# fuzz tree (CORVANE_FUZZ=ON, clang). fuzz.sh runs every target listed in
# build/fuzzers.txt.
function(corvane_fuzzer name)
  if(NOT CORVANE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz
                                           INSTALL_RPATH "$ORIGIN/../bin")
  file(APPEND ${CMAKE_BINARY_DIR}/fuzzers.txt "${name}\n")
endfunction()

# Qt 6 is linked only by the programs and the ui layer; widget tests run offscreen.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets PrintSupport Test)

include(${CMAKE_CURRENT_LIST_DIR}/Subdirectories.cmake)
