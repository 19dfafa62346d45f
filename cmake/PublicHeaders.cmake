# Each library publishes its own headers and nothing else. Sources include
# by the path from the repository root ("kestrovFlasher/base/channels.h"), so
# handing everyone the root would let any target reach any header, and a
# wrong-way include would compile. Instead every library gets a folder of its
# own in the build tree that holds links to just its headers under their root
# paths, and that folder is its public include directory: a target reaches
# the headers of what it links, and a stray include fails to compile.
# scripts/check-includes then checks the finer rules of docs/ARCHITECTURE.md.
#
# kestrov_public_headers(<target> [HEADERS <header>...]): stages the headers
# named (relative to the current source folder), or else the .h and .inc files
# among the target's sources. Runs at configure time; the folder is made
# afresh each time, so a header taken off a list is gone from it too.
function(kestrov_public_headers target)
  cmake_parse_arguments(arg "" "" "HEADERS" ${ARGN})
  if(arg_HEADERS)
    set(headers ${arg_HEADERS})
  else()
    get_target_property(sources ${target} SOURCES)
    set(headers)
    foreach(source ${sources})
      if(source MATCHES "\\.(h|inc)$")
        list(APPEND headers ${source})
      endif()
    endforeach()
  endif()
  if(NOT headers)
    message(FATAL_ERROR "${target}: no headers to publish")
  endif()

  set(dir ${CMAKE_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${dir})
  foreach(header ${headers})
    get_filename_component(path ${header} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${path})
    if(rel MATCHES "^\\.\\./" OR NOT EXISTS ${path})
      message(FATAL_ERROR "${target}: ${header} is not a header of the source tree")
    endif()
    get_filename_component(parent ${dir}/${rel} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    # A link, so an edited header is seen at once and its time stamp drives
    # the rebuild; a file system without links gets a copy (refreshed by the
    # next configure).
    file(CREATE_LINK ${path} ${dir}/${rel} SYMBOLIC COPY_ON_ERROR)
  endforeach()

  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${dir})
  else()
    target_include_directories(${target} PUBLIC ${dir})
  endif()
endfunction()
