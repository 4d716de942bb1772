# Packages, made by `cpack` in a build folder: on Windows
# monohex-VERSION-win64.zip with the programs, README.txt and LICENSE.txt;
# on Linux a .deb with the programs and their manual pages.
if(WIN32)
  # The Windows README and the licence as text files with Windows line ends.
  foreach(doc docs/README-windows.txt LICENSE)
    file(READ ${PROJECT_SOURCE_DIR}/${doc} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    get_filename_component(name ${doc} NAME_WE)
    if(name STREQUAL "README-windows")
      set(name README)
    endif()
    file(WRITE ${PROJECT_BINARY_DIR}/${name}.txt "${text}")
    install(FILES ${PROJECT_BINARY_DIR}/${name}.txt DESTINATION .)
  endforeach()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME monohex-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
          DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

set(CPACK_PACKAGE_NAME monohex)
set(CPACK_PACKAGE_VENDOR "monohex")
set(CPACK_PACKAGE_CONTACT "monohex maintainers <monohex@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "BMP to XES memory image converter for a 576 x 455 one-bit board, with its picture preparer and image.xes checker")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# Only the programs and their documents; GoogleTest's install rules are off.
set(CPACK_STRIP_FILES ON)
include(CPack)
