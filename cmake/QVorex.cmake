# Helpers shared by every folder's CMakeLists.txt.

# qvorex_add_test(NAME name SOURCES a.cpp ... LIBS lib ... [ENV VAR=value ...])
# A QtTest executable run by ctest on the offscreen platform; settings the programs under test keep
# (the viewers' view settings) go to the build tree, never to the user's own.
function(qvorex_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT QVOREX_WIDGETS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt5::Test ${T_LIBS})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-config;${T_ENV}")
endfunction()

# qvorex_add_fuzzer(NAME name SOURCES a.cpp ... LIBS lib ...)
# A libFuzzer target, built only in the clang fuzz build.
function(qvorex_add_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT QVOREX_FUZZ_ONLY)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  set_property(GLOBAL APPEND PROPERTY QVOREX_FUZZERS ${F_NAME})
endfunction()

# qvorex_add_bench(NAME name SOURCES a.cpp ... LIBS lib ...)
# A Google Benchmark executable; never run by ctest.
function(qvorex_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT QVOREX_BENCH OR NOT QVOREX_WIDGETS)
    return()
  endif()
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    message(STATUS "Google Benchmark not found: skipping ${B_NAME}")
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  target_include_directories(${B_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/bench/common)
  target_link_libraries(${B_NAME} PRIVATE benchmark::benchmark ${B_LIBS})
endfunction()

# Adds every subfolder of the current folder that has a CMakeLists.txt: each tool, test area and
# benchmark lives in its own folder.
macro(qvorex_add_subfolders)
  file(GLOB _qvorex_dirs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(_d ${_qvorex_dirs})
    if(IS_DIRECTORY ${_d} AND EXISTS ${_d}/CMakeLists.txt)
      add_subdirectory(${_d})
    endif()
  endforeach()
endmacro()

# The project's version for every program's --version, from project(): #include "QVorexVersion.h".
configure_file(${CMAKE_CURRENT_LIST_DIR}/QVorexVersion.h.in ${CMAKE_BINARY_DIR}/generated/QVorexVersion.h @ONLY)
add_library(qvorex_version INTERFACE)
target_include_directories(qvorex_version INTERFACE ${CMAKE_BINARY_DIR}/generated)
