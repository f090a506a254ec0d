# Helpers shared by every area of the tree.

# Warnings as errors on our own code only.
function(gv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# Adds every sub-folder of the current folder that has a CMakeLists.txt, in name order.
# gv_add_subdirectories([EXCEPT folder...])
function(gv_add_subdirectories)
  cmake_parse_arguments(ARG "" "" "EXCEPT" ${ARGN})
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  if(ARG_EXCEPT)
    list(REMOVE_ITEM children ${ARG_EXCEPT})
  endif()
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# One GoogleTest executable from every .cpp below `dir`, discovered by CTest.
# gv_test_executable(name dir LIBS lib... [MAIN target])
function(gv_test_executable name dir)
  cmake_parse_arguments(ARG "" "MAIN" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  if(ARG_MAIN)
    target_link_libraries(${name} PRIVATE ${ARG_MAIN})
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
  gv_test_setup(${name})
endfunction()

# What every test executable shares: warnings, flags, the one precompiled GoogleTest header, CTest
# discovery. For test executables made without gv_test_executable.
function(gv_test_setup name)
  gv_warnings(${name})
  gv_test_flags(${name})
  target_precompile_headers(${name} REUSE_FROM gv_test_pch)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# Test code gains little from -O2 and paid for it in most of the build's time; the code under test
# keeps its own flags in its own libraries.
function(gv_test_flags target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-Og>)
endfunction()

# GoogleTest's headers are most of a test file's compile time: one precompiled header, made once by
# an executable of its own (test executables are position-independent executables, and the header
# must be made with the same flags), serves every test executable.
function(gv_test_pch_target)
  set(source ${CMAKE_BINARY_DIR}/gv_test_pch.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "int main() { return 0; }\n")
  add_executable(gv_test_pch ${source})
  gv_warnings(gv_test_pch)
  gv_test_flags(gv_test_pch)
  target_link_libraries(gv_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_precompile_headers(gv_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
endfunction()

# ---------------------------------------------------------------------------------------------
# Foundation revisions.
# The 2018, 2020 and 2013 foundations share one namespace and one include spelling
# ("foundation/<area>/<file>.h"), so a binary that linked two of them would mix their objects
# silently. Every target of a revision carries GV_FOUNDATION_REVISION; CMake refuses at generate
# time any target whose link closure holds two different values.

# Marks `target` (a library of the tree) as belonging to `revision`. Anything linking it
# inherits the revision through the compatible-interface property.
function(gv_revision target revision)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set_property(TARGET ${target} PROPERTY INTERFACE_GV_FOUNDATION_REVISION ${revision})
  else()
    set_property(TARGET ${target} PROPERTY GV_FOUNDATION_REVISION ${revision})
    set_property(TARGET ${target} PROPERTY INTERFACE_GV_FOUNDATION_REVISION ${revision})
  endif()
  set_property(TARGET ${target} APPEND PROPERTY COMPATIBLE_INTERFACE_STRING GV_FOUNDATION_REVISION)
endfunction()

# Publishes `source_dir` to `target`'s users under the include spelling `name/...` and nothing
# else: a folder of the build tree per target holds one link named `name`.
function(gv_publish_headers target name source_dir)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/${name})
    file(CREATE_LINK ${source_dir} ${root}/${name} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
endfunction()

# The foundation library of one revision: a static library over every .cpp below `source_dir`,
# named foundation_<revision> with the alias gv::foundation_<revision>, its headers spelled
# "foundation/...".
function(gv_foundation_library revision source_dir)
  set(target foundation_${revision})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${source_dir}/*.cpp)
  add_library(${target} STATIC ${sources})
  add_library(gv::${target} ALIAS ${target})
  gv_publish_headers(${target} foundation ${source_dir})
  find_package(Threads REQUIRED)
  target_link_libraries(${target} PUBLIC gv::murmur Threads::Threads ${CMAKE_DL_LIBS})
  gv_warnings(${target})
  gv_revision(${target} ${revision})
endfunction()

# Declares that `target` belongs to no revision (stand-ins, test helpers, plug-ins that stand on
# no foundation): tests/build checks that no foundation symbol reaches it.
function(gv_revision_free target)
  set_property(GLOBAL APPEND PROPERTY GV_REVISION_FREE_TARGETS ${target})
endfunction()

# A Google Benchmark program. Benchmarks are run by hand, never by ctest; ctest only checks that
# the program starts and lists its benchmarks (a listing runs none of them).
# gv_benchmark(name source... LIBS lib...)
function(gv_benchmark name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  gv_warnings(${name})
  if(GV_BUILD_TESTS)
    add_test(NAME ${name}_lists_its_benchmarks COMMAND ${name} --benchmark_list_tests)
    set_tests_properties(${name}_lists_its_benchmarks PROPERTIES
      PASS_REGULAR_EXPRESSION "[A-Za-z]" FAIL_REGULAR_EXPRESSION "Assertion|Fatal Error" TIMEOUT 60)
  endif()
endfunction()

# A program people run: built into the build folder's bin/, where the README points.
function(gv_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()

# GoogleTest built from Debian's googletest sources with this build's flags (the installed libraries
# are 64-bit only), under the names find_package(GTest) gives.
function(gv_googletest_from_source)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(name gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${name})
      add_library(GTest::${name} ALIAS ${name})
    endif()
  endforeach()
endfunction()
