# Adds every subfolder of the calling folder that has a CMakeLists.txt, so a
# unit's tests, peers or benchmarks join the build by existing.
# KESTROV_SKIP_DIRS (a list of folder names) leaves some out of a local build.
function(kestrov_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt
       AND NOT child IN_LIST KESTROV_SKIP_DIRS)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
