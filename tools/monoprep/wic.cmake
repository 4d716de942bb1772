# monoprep's Windows decoder (decode_wic.cpp over the Windows Imaging
# Component) and its check against the Linux decoders, in both builds:
#  - Linux: monoprep_wic_fixtures, which writes the pictures of
#    tests/wic_cases.h with the Linux decoders' pixels and boards;
#  - Windows: the library monoprep_wic and monoprep_wic_tests, which decodes
#    those pictures under Windows (or wine) and compares.
# Included from tools/monoprep/CMakeLists.txt: on Windows before the Linux
# libraries are looked for, on Linux after monoprep_io exists.
set(MONOPREP_DIR ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(MONOPREP_ROOT ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)

if(NOT WIN32)
  if(MONOHEX_TESTS AND TARGET monoprep_io)
    find_package(PNG)
    if(PNG_FOUND)
      add_executable(monoprep_wic_fixtures ${MONOPREP_DIR}/tests/wic_fixtures.cpp)
      target_link_libraries(monoprep_wic_fixtures PRIVATE monoprep_io PNG::PNG)
      target_include_directories(monoprep_wic_fixtures PRIVATE ${MONOPREP_DIR}/tests ${MONOPREP_ROOT}/tests)
    endif()
  endif()
  return()
endif()

# The decoders of a Windows monoprep: WIC, and the project's own BMP and PNM
# readers, so that those give the bytes they give on Linux.
add_library(monoprep_wic STATIC
  ${MONOPREP_DIR}/decode.cpp ${MONOPREP_DIR}/decode_wic.cpp ${MONOPREP_DIR}/decode_bmp.cpp
  ${MONOPREP_DIR}/decode_pnm.cpp ${MONOPREP_DIR}/exif.cpp ${MONOPREP_ROOT}/bmp/bmpdecode.cpp)
target_include_directories(monoprep_wic PUBLIC ${MONOPREP_DIR} ${MONOPREP_ROOT})
target_link_libraries(monoprep_wic PUBLIC monoprep_pipeline monohex_core
  windowscodecs ole32 oleaut32 uuid)

# The program itself, once monoprep.cpp and the outputs build for Windows
# (wmain through PORT_MAIN, DecodeFileWIC for DecodeFile, the PNG preview
# over zlib):
#   add_executable(monoprep ${MONOPREP_DIR}/monoprep.cpp ${MONOPREP_DIR}/outputs.cpp)
#   target_link_libraries(monoprep PRIVATE monoprep_wic ZLIB::ZLIB)
#   target_link_options(monoprep PRIVATE -municode)
#   target_compile_definitions(monoprep PRIVATE MONOPREP_VERSION="${PROJECT_VERSION}")
#   install(TARGETS monoprep RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(MONOHEX_TESTS)
  include(GoogleTest)
  # The folder monoprep_wic_fixtures wrote in the Linux build; without it
  # the comparisons skip with a message and the tests built in code still run.
  set(MONOHEX_WIC_FIXTURES "" CACHE PATH "Fixtures written by the Linux build's monoprep_wic_fixtures")
  set(wic_fixtures ${MONOHEX_WIC_FIXTURES})
  # wine sees the Linux file system as drive Z:.
  if(wic_fixtures MATCHES "^/" AND CMAKE_CROSSCOMPILING_EMULATOR)
    set(wic_fixtures "Z:${wic_fixtures}")
  endif()
  add_executable(monoprep_wic_tests ${MONOPREP_DIR}/tests/wic_test.cpp)
  target_link_libraries(monoprep_wic_tests PRIVATE monoprep_wic GTest::gtest GTest::gtest_main)
  target_include_directories(monoprep_wic_tests PRIVATE ${MONOPREP_DIR}/tests)
  gtest_discover_tests(monoprep_wic_tests DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "MONOHEX_WIC_FIXTURES=${wic_fixtures}")
endif()
