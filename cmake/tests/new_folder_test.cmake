# A folder that arrives in a tree that is already built is built there as in a fresh tree:
# a small project whose folders come from corvane_add_subdirectories() is configured and
# built, a folder is added, and the next build must configure it.
#   cmake -DREPO=<source root> -DWORK=<scratch folder> -P new_folder_test.cmake
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE ${WORK})
set(src ${WORK}/src)
set(bin ${WORK}/build)
file(WRITE ${src}/CMakeLists.txt "cmake_minimum_required(VERSION 3.20)
project(folders NONE)
set(CORVANE_SKIP \"\")
include(${REPO}/cmake/Subdirectories.cmake)
add_subdirectory(parent)
")
file(WRITE ${src}/parent/CMakeLists.txt "corvane_add_subdirectories()\n")
foreach(child a c)
  file(WRITE ${src}/parent/${child}/CMakeLists.txt
       "file(TOUCH \${CMAKE_BINARY_DIR}/configured-${child})\n")
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed: ${out}")
  endif()
endfunction()

run(${CMAKE_COMMAND} -S ${src} -B ${bin} -G Ninja)
run(${CMAKE_COMMAND} --build ${bin})
foreach(child a c)
  if(NOT EXISTS ${bin}/configured-${child})
    message(FATAL_ERROR "folder ${child} was not configured")
  endif()
endforeach()

# A new folder between the two, as a pull brings it.
file(WRITE ${src}/parent/b/CMakeLists.txt "file(TOUCH \${CMAKE_BINARY_DIR}/configured-b)\n")
run(${CMAKE_COMMAND} --build ${bin})
if(NOT EXISTS ${bin}/configured-b)
  message(FATAL_ERROR "a folder added to a built tree was not configured by the next build")
endif()
file(REMOVE_RECURSE ${WORK})
