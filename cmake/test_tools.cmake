# SPDX-License-Identifier: MIT
# What the tests need besides the compiler, looked for only when they are built;
# everything missing is named with its Debian package before anything builds.

set(missing_packages "")

find_package(GTest QUIET)
if(NOT GTest_FOUND)
  # Debian's googletest package installs the sources; libgtest-dev only adds the
  # built libraries.
  set(googletest_source /usr/src/googletest)
  if(EXISTS ${googletest_source}/CMakeLists.txt)
    message(STATUS "GoogleTest: building it from ${googletest_source}")
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(${googletest_source} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    # As system headers, like the installed ones: our warnings are not theirs.
    foreach(target gtest gtest_main)
      get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
      set_target_properties(${target} PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${dirs}")
    endforeach()
  else()
    list(APPEND missing_packages libgtest-dev)
  endif()
endif()

# The checker's tests want the checker, where this machine can build it.
if(NOT ZORVEK_CHECKER AND NOT CMAKE_CROSSCOMPILING)
  list(APPEND missing_packages libcli11-dev nlohmann-json3-dev)
endif()

# program: Debian package
set(test_tools tmux:tmux valgrind:valgrind strace:strace bc:bc cc:gcc pgrep:procps ldd:libc-bin
    setpriv:util-linux setsid:util-linux awk:mawk)
foreach(entry IN LISTS test_tools)
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 tool)
  list(GET entry 1 package)
  find_program(TOOL_${tool} ${tool})
  if(NOT TOOL_${tool})
    list(APPEND missing_packages ${package})
  endif()
endforeach()

if(missing_packages)
  list(REMOVE_DUPLICATES missing_packages)
  list(JOIN missing_packages " " missing_packages)
  message(FATAL_ERROR "The tests need what is missing here: apt-get install ${missing_packages}\n"
                      "(make run, or -DBUILD_TESTING=OFF, builds the program without them)")
endif()
