# monoprep's Windows decoder (decode_wic.cpp over the Windows Imaging
# Component) and its check against the Linux decoders, in both builds:
#  - Linux: monoprep_wic_fixtures, which writes the pictures of
#    tests/wic_cases.h with the Linux decoders' pixels and boards;
#  - Windows: the library monoprep_wic, monoprep.exe over it, and
#    monoprep_wic_tests, which decodes those pictures under Windows (or
#    wine) and compares, and runs monoprep.exe on them.
# Included from CMakeLists.txt here: on Windows in place of the Linux
# decoders, on Linux after monoprep_lib exists.
if(NOT WIN32)
  if(MONOHEX_TESTS AND TARGET monoprep_lib)
    find_package(PNG)
    if(PNG_FOUND)
      add_executable(monoprep_wic_fixtures tests/wic_fixtures.cpp)
      target_link_libraries(monoprep_wic_fixtures PRIVATE monoprep_lib PNG::PNG)
      target_include_directories(monoprep_wic_fixtures PRIVATE
        ${CMAKE_CURRENT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tests)
    endif()
  endif()
  return()
endif()

if(NOT TARGET preview)
  message(STATUS "monoprep is skipped: its PNG preview needs zlib (Debian: libz-mingw-w64-dev)")
  return()
endif()

# The decoders of a Windows monoprep: WIC, and the project's own BMP and PNM
# readers, so that those give the bytes they give on Linux; the outputs as
# on Linux.
add_library(monoprep_wic STATIC ${MONOPREP_PARSER_SOURCES} decode_wic.cpp outputs.cpp)
target_include_directories(monoprep_wic PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR})
target_link_libraries(monoprep_wic PUBLIC prep bmp xes io port preview monoprep_sniff
  windowscodecs ole32 oleaut32 uuid)

add_executable(monoprep monoprep.cpp)
target_link_libraries(monoprep PRIVATE monoprep_wic)
target_link_options(monoprep PRIVATE -municode)
target_compile_definitions(monoprep PRIVATE MONOPREP_VERSION="${PROJECT_VERSION}")
install(TARGETS monoprep RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(MONOHEX_TESTS)
  enable_testing()
  include(GoogleTest)
  # The folder monoprep_wic_fixtures wrote in the Linux build; without it
  # the comparisons skip with a message and the tests built in code still run.
  set(MONOHEX_WIC_FIXTURES "" CACHE PATH "Fixtures written by the Linux build's monoprep_wic_fixtures")
  set(wic_fixtures ${MONOHEX_WIC_FIXTURES})
  # wine sees the Linux file system as drive Z:.
  if(wic_fixtures MATCHES "^/" AND CMAKE_CROSSCOMPILING_EMULATOR)
    set(wic_fixtures "Z:${wic_fixtures}")
  endif()
  add_executable(monoprep_wic_tests tests/wic_test.cpp)
  target_link_libraries(monoprep_wic_tests PRIVATE monoprep_wic GTest::gtest GTest::gtest_main)
  target_include_directories(monoprep_wic_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  # It runs monoprep.exe from its own folder.
  add_dependencies(monoprep_wic_tests monoprep)
  gtest_discover_tests(monoprep_wic_tests DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "MONOHEX_WIC_FIXTURES=${wic_fixtures}")
endif()
