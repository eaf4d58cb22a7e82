# corvane_add_subdirectories(): adds every folder beside the calling CMakeLists.txt that
# has a CMakeLists.txt of its own, in name order. A folder listed (relative to the source
# root) in CORVANE_SKIP is left out, so one broken folder need not stop another's build.
set(CORVANE_SKIP "" CACHE STRING "folders (relative to the source root) to leave out")
# The folders' CMakeLists.txt files are looked for again at every build (CONFIGURE_DEPENDS),
# so a folder that arrives in an existing tree is built there as in a fresh one. (On its own
# in this file so that its test, tests/new_folder_test.cmake, needs nothing else.)
function(corvane_add_subdirectories)
  file(GLOB lists CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  set(children)
  foreach(file_path IN LISTS lists)
    get_filename_component(child ${file_path} DIRECTORY)
    list(APPEND children ${child})
  endforeach()
  list(SORT children)
  foreach(child IN LISTS children)
    set(dir ${CMAKE_CURRENT_SOURCE_DIR}/${child})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
    if(NOT rel IN_LIST CORVANE_SKIP)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
