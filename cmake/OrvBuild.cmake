# Shared compile and link settings for both targets.
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 11)

if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

# XP is the oldest system the deliverables run on.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                        _WIN32_WINNT=0x0501 WINVER=0x0501 __USE_MINGW_ANSI_STDIO=0)
# A new warning fails the build; GoogleTest is compiled with -w.
add_compile_options(-Wall -Wextra -Werror)

# Everything links the runtime statically: a deliverable needs only Windows' own DLLs,
# and Wine finds no libstdc++-6.dll for the test programs.
set(ORV_STATIC_LINK -static -static-libgcc -static-libstdc++)
add_link_options(${ORV_STATIC_LINK})
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c 65001")

set(ORV_SCRIPTS_DIR ${CMAKE_SOURCE_DIR}/scripts)

# All build-system targets defined in a folder and below it.
function(orv_collect_targets out dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    orv_collect_targets(sub_targets ${sub})
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# orv_check_resource_ids(target rc_file): the target's link fails when a dialog, menu, string,
# accelerator table, dialog control or menu command exists in one language of its resources and
# not in another. Reads the object the resource compiler made, so it sees exactly what is linked.
function(orv_check_resource_ids target rc_file)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  get_filename_component(rc_name ${rc_file} NAME)
  add_custom_command(TARGET ${target} PRE_LINK
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/check_resource_ids.py
      "$<FILTER:$<TARGET_OBJECTS:${target}>,INCLUDE,/${rc_name}\\.res$>"
    COMMENT "Checking that every language of ${target} has the same resource ids"
    VERBATIM)
endfunction()
