# Installation beyond the programs (qVorex and the tools install themselves with install(TARGETS)),
# and the Debian package built by CPack:
#   cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build build-release
#   cmake --install build-release --prefix /tmp/qv        # or: cd build-release && cpack -G DEB
include(GNUInstallDirs)

set(QVOREX_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/qvorex)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/qvorex.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/qVorex.cfg.example DESTINATION ${QVOREX_DOC_DIR})
# The Python reader of .img files, where the system's Python finds it ("import vorex_img").
install(FILES ${PROJECT_SOURCE_DIR}/tools/python/vorex_img.py DESTINATION lib/python3/dist-packages)
if(EXISTS ${PROJECT_SOURCE_DIR}/README.md)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${QVOREX_DOC_DIR})
endif()

# The programs' manual pages, with the project's version, gzipped as Debian keeps them.
find_program(QVOREX_GZIP gzip)
set(VERSION ${PROJECT_VERSION})
set(_qvorex_man_pages)
foreach(page qVorex corva-cli corva-server vorex-sim vorex-img)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/man/${page}.1 ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
  if(QVOREX_GZIP)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.1.gz
                       COMMAND ${QVOREX_GZIP} -9nkf ${page}.1
                       DEPENDS ${CMAKE_BINARY_DIR}/man/${page}.1 WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/man)
    list(APPEND _qvorex_man_pages ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
  else()
    list(APPEND _qvorex_man_pages ${CMAKE_BINARY_DIR}/man/${page}.1)
  endif()
endforeach()
add_custom_target(qvorex_man_pages ALL DEPENDS ${_qvorex_man_pages})
install(FILES ${_qvorex_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(QVOREX_SANITIZE)
  message(STATUS "Sanitizer build: its programs need the sanitizer runtime; package a Release build instead")
endif()

set(CPACK_PACKAGE_NAME qvorex)
set(CPACK_PACKAGE_VENDOR "qVorex developers")
set(CPACK_PACKAGE_CONTACT "qVorex developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Control program for a Vorex X-ray area detector on the Corva message bus")
set(CPACK_PACKAGE_DESCRIPTION
    "qVorex drives an X-ray area detector through its acquisition server, saves\n"
    "and shows its images, analyses them for rings and spots, and serves its\n"
    "commands as a node of the Corva message bus. The package also holds\n"
    "corva-server (a small message server), corva-cli (the command-line bus\n"
    "client), vorex-sim (a detector server simulator) for training and tests,\n"
    "and vorex-img, which describes .img images and converts them to TIFF,\n"
    "numpy .npy or NeXus HDF5 files for other analysis programs.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "qVorex developers")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The dependencies come from the libraries the programs link (the Qt 5 runtime among them) when
# dpkg-shlibdeps is there to find them; otherwise they are named by hand.
find_program(QVOREX_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QVOREX_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libqt5core5a (>= 5.15), libqt5gui5 (>= 5.15), libqt5network5 (>= 5.15), libqt5widgets5 (>= 5.15), libstdc++6, libc6")
endif()
# The Japanese texts of the interface need a font with Japanese glyphs; HDF5 stacks with LZ4 need
# the filter plugin.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-ipafont-gothic, hdf5-filter-plugin")

include(CPack)
