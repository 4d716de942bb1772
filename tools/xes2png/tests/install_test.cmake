# Installs the build in BUILD_DIR under PREFIX and checks that both programs
# run from there and both man pages are in place.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${log}")
endif()

foreach(page monohex.1 xes2png.1)
  set(path "${PREFIX}/${MANDIR}/man1/${page}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
  file(STRINGS "${path}" title REGEX "^\\.TH ")
  if(title STREQUAL "")
    message(FATAL_ERROR "no .TH line in ${path}")
  endif()
endforeach()

# Each installed program runs and prints its usage, with its own status.
function(expect_usage want pattern program)
  set(path "${PREFIX}/${BINDIR}/${program}")
  execute_process(COMMAND "${path}" ${ARGN} RESULT_VARIABLE got OUTPUT_VARIABLE out)
  if(NOT got STREQUAL "${want}" OR NOT out MATCHES "${pattern}")
    message(FATAL_ERROR "${path}: status ${got}, ${want} expected; output:\n${out}")
  endif()
endfunction()
expect_usage(1 "monohex \\[-i\\] <image.bmp>" monohex)
expect_usage(0 "usage: xes2png" xes2png --help)
