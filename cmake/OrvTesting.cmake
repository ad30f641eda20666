# Test helpers. GoogleTest is built from Debian's googletest sources with the cross compiler.
set(ORV_TEST_CODE_FLAGS -O1 -g1)
set(ORV_GTEST_SRC /usr/src/googletest CACHE PATH "GoogleTest sources")
if(NOT TARGET gtest)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${ORV_GTEST_SRC} ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
  foreach(t gtest gtest_main gmock gmock_main)
    if(TARGET ${t})
      target_compile_options(${t} PRIVATE -w)
    endif()
  endforeach()
endif()

# The i686 build tree whose deliverables the static checks read (scripts/test passes it).
set(ORV_I686_DIR "" CACHE PATH "i686 build folder for the deliverable checks")

# orv_add_gtest(name SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l] [TIMEOUT s])
# One Windows test program run under Wine as one ctest entry (one Wine start per program);
# NO_TEST leaves the entries to the caller (a program run in several parts).
function(orv_add_gtest name)
  cmake_parse_arguments(T "NO_TEST" "TIMEOUT" "SOURCES;LIBS;LABELS;RESOURCES" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_RESOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gmock gtest_main)
  # Test code is compiled cheaper than product code (about half the compile time): it ships
  # nowhere, and line tables are enough for a failing test's backtrace.
  target_compile_options(${name} PRIVATE ${ORV_TEST_CODE_FLAGS})
  if(T_NO_TEST)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "wine;${T_LABELS}"
    ENVIRONMENT "ORV_WORK=T:\\${name};ORV_BUILD=Y:;ORV_SRC=S:\\")
endfunction()

# orv_add_host_test(name COMMAND cmd args... [DEPENDS test...])
# A check that runs on the host (objdump, outside readers), optionally after a Wine test.
function(orv_add_host_test name)
  cmake_parse_arguments(T "" "" "COMMAND;DEPENDS;LABELS" ${ARGN})
  add_test(NAME ${name} COMMAND ${T_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS "host;${T_LABELS}"
    ENVIRONMENT "ORV_WORK_HOST=${CMAKE_BINARY_DIR}/testwork;ORV_SRC_HOST=${CMAKE_SOURCE_DIR}")
  if(T_DEPENDS)
    set_tests_properties(${name} PROPERTIES DEPENDS "${T_DEPENDS}")
    foreach(d ${T_DEPENDS})
      set_tests_properties(${d} PROPERTIES FIXTURES_SETUP ${d}_done)
    endforeach()
    list(TRANSFORM T_DEPENDS APPEND _done OUTPUT_VARIABLE fx)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${fx}")
  endif()
endfunction()
