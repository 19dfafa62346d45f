# Writes OUTPUT with the short commit and the build day, or an empty record
# when the source tree is not a git checkout. Rewrites only on change.
set(commit "")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=7 HEAD
                  WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE commit
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    set(commit "")
  endif()
endif()
if(commit)
  string(TIMESTAMP builddate "%Y%m%d")
  set(content "#include \"kestrovFlasher/base/buildid.h\"\nconst BuildRecord* buildRecord() {\n    static const BuildRecord record{\"${commit}\", \"${builddate}\"};\n    return &record;\n}\n")
else()
  set(content "#include \"kestrovFlasher/base/buildid.h\"\nconst BuildRecord* buildRecord() { return nullptr; }\n")
endif()
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT "${old}" STREQUAL "${content}")
  file(WRITE "${OUTPUT}" "${content}")
endif()
