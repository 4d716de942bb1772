# Installs the build in BUILD_DIR under PREFIX and checks that monoprep runs
# from there and its man page is in place.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${log}")
endif()
set(page "${PREFIX}/${MANDIR}/man1/monoprep.1")
file(STRINGS "${page}" title REGEX "^\\.TH MONOPREP ")
if(title STREQUAL "")
  message(FATAL_ERROR "not installed, or no .TH line: ${page}")
endif()
execute_process(COMMAND "${PREFIX}/${BINDIR}/monoprep" --version
                RESULT_VARIABLE got OUTPUT_VARIABLE out)
if(NOT got EQUAL 0 OR NOT out MATCHES "^monoprep ")
  message(FATAL_ERROR "${PREFIX}/${BINDIR}/monoprep --version: status ${got}, output:\n${out}")
endif()
