# Windows builds (MinGW-w64, see mingw-w64.cmake): the programs start at
# wmain, which gets the arguments in UTF-16; the tests build GoogleTest from
# Debian's source copy (googletest), as there is no MinGW package of it.
target_link_options(monohex PRIVATE -municode)

# The zip's programs sit at its top, beside README.txt and LICENSE.txt.
set(CMAKE_INSTALL_BINDIR . CACHE PATH "Where the programs are installed")

if(MONOHEX_TESTS AND NOT TARGET GTest::gtest)
  set(MONOHEX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian: googletest)")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${MONOHEX_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  add_library(GTest::gtest ALIAS gtest)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()
