# Installs the build into a scratch prefix and checks that every program and file a user needs is
# there: cmake -DBUILD_DIR=... -DPREFIX=... -P CheckInstall.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}\n${err}")
endif()
set(programs bin/qVorex bin/corva-server bin/corva-cli bin/vorex-sim bin/vorex-img)
set(files share/applications/qvorex.desktop share/doc/qvorex/qVorex.cfg.example
          lib/python3/dist-packages/vorex_img.py)
foreach(f IN LISTS programs files)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}\n${out}")
  endif()
endforeach()
# The tools answer --help; qVorex has no such option and would open its window.
foreach(p bin/corva-server bin/corva-cli bin/vorex-sim bin/vorex-img)
  execute_process(COMMAND ${PREFIX}/${p} --help RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET TIMEOUT 60)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "installed ${p} does not run: ${rc}")
  endif()
endforeach()
file(READ ${PREFIX}/share/applications/qvorex.desktop desktop)
if(NOT desktop MATCHES "\\[Desktop Entry\\]\nType=Application\n" OR NOT desktop MATCHES "\nExec=qVorex\n")
  message(FATAL_ERROR "the desktop entry does not start qVorex:\n${desktop}")
endif()
message(STATUS "installed:\n${out}")
