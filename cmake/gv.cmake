# Helpers shared by every area of the tree.

# Warnings as errors on our own code only.
function(gv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# Compiles `target`'s files in batches of eight (unity build) when GV_UNITY_LIBRARIES is on: the
# headers every file of a library includes are then read and instantiated once a batch. A file that
# defines a feature-test macro (`#define _FILE_OFFSET_BITS`, `_GNU_SOURCE`) compiles alone: in a
# batch the macro would come after the system headers an earlier file included, silently unused.
# The files named ALONE (relative to the target's folder) also compile alone: they give a name of
# their own anonymous namespace to something else than another file of the batch does. Every other
# file leaves nothing to the next of its batch (no diagnostic pragma outside a push and pop, macro
# left defined or `using namespace` at namespace scope): a build check reads the files listed in
# GV_BATCHED_SOURCES, batches or not.
# gv_unity(target [ALONE file...])
function(gv_unity target)
  cmake_parse_arguments(ARG "" "" "ALONE" ${ARGN})
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  list(TRANSFORM ARG_ALONE PREPEND ${source_dir}/)
  foreach(source IN LISTS sources)
    if(source MATCHES "[$]<" OR NOT source MATCHES "[.]cpp$")
      continue()
    endif()
    if(NOT IS_ABSOLUTE ${source})
      set(source ${source_dir}/${source})
    endif()
    file(STRINGS ${source} feature_macros REGEX "^#[ \t]*(define|undef)[ \t]+_[A-Z]")
    if(feature_macros OR source IN_LIST ARG_ALONE)
      set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    else()
      set_property(GLOBAL APPEND PROPERTY GV_BATCHED_SOURCES ${source})
    endif()
  endforeach()
  if(NOT GV_UNITY_LIBRARIES)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # A type of a file's anonymous namespace used in another type of the file is fine; in a batch gcc
  # takes the file for a header and warns about it (clang has no such warning).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Adds every sub-folder of the current folder that has a CMakeLists.txt, in name order. With
# RECURSE a sub-folder without one is searched for the nearest folders below it that have one (a
# line's `2020/runtime/foundation` drops in without a CMakeLists.txt in `2020` or `2020/runtime`).
# gv_add_subdirectories([RECURSE] [EXCEPT folder...])
function(gv_add_subdirectories)
  cmake_parse_arguments(ARG "RECURSE" "" "EXCEPT" ${ARGN})
  set(pending ${CMAKE_CURRENT_SOURCE_DIR})
  while(pending)
    list(POP_FRONT pending folder)
    file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${folder}/*)
    list(SORT children)
    if(ARG_EXCEPT)
      list(REMOVE_ITEM children ${ARG_EXCEPT})
    endif()
    foreach(child IN LISTS children)
      if(NOT IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child})
        continue()
      endif()
      if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
        add_subdirectory(${child})
      elseif(ARG_RECURSE)
        list(APPEND pending ${CMAKE_CURRENT_SOURCE_DIR}/${child})
      endif()
    endforeach()
  endwhile()
endfunction()

# One GoogleTest executable from every .cpp below `dir`, discovered by CTest. Works in any folder
# of the tree once GoogleTest is found (GV_BUILD_TESTS); `dir` may lie anywhere.
# gv_test_executable(name dir LIBS lib... [MAIN target])
function(gv_test_executable name dir)
  cmake_parse_arguments(ARG "" "MAIN" "LIBS" ${ARGN})
  if(NOT IS_DIRECTORY ${dir})
    message(FATAL_ERROR "gv_test_executable(${name}): ${dir} is not a folder")
  endif()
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
# discovery. For test executables made without gv_test_executable. Every CTest name starts with
# the program's name ("foundation_2018_io_tests.FileSystemTest.Reads"): suites of different
# revisions reuse their suite names, and a name must mean one test.
function(gv_test_setup name)
  if(NOT TARGET gv_test_pch)
    message(FATAL_ERROR "Test program ${name}: test programs are built only with GV_BUILD_TESTS=ON "
      "(GoogleTest and the shared precompiled header are set up only then).")
  endif()
  gv_warnings(${name})
  gv_test_flags(${name})
  target_precompile_headers(${name} REUSE_FROM gv_test_pch)
  if(GV_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # A fixture in a file's anonymous namespace is fine; in a batch gcc takes the file for a header
    # and warns about it (clang has no such warning).
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
  # Parameterised tests keep their index: two parameters may print alike.
  # Each test alone carries the label `single`: the sanitizer presets run the programs whole instead.
  gtest_discover_tests(${name} TEST_PREFIX "${name}." NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 LABELS single)
  # The program also runs once whole, as a person runs it: a test that passes alone can still trip
  # over what an earlier test of the same process left behind. The longest runs go first.
  add_test(NAME ${name}.whole COMMAND ${name})
  set_tests_properties(${name}.whole PROPERTIES LABELS whole TIMEOUT 1500 COST 1000)
endfunction()

# Test code gains little from -O2 and paid for it in most of the build's time; the code under test
# keeps its own flags in its own libraries. -Og also in the sanitizer builds (Debug): instrumented
# -O0 test code was twice the size and a quarter slower to compile. Full debug information of the
# test files (GoogleTest's templates) was another quarter of their compile time: line tables (-g1)
# still give file and line in backtraces and sanitizer reports.
function(gv_test_flags target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Debug>:-Og> -g1)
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
# silently: the first archive's body wins for a symbol both define, and a shared library that
# exports them takes over the program's calls. Three guards:
# - configure: every target of a revision carries GV_FOUNDATION_REVISION, and at the end of
#   configure gv_check_revisions walks each target's whole link closure (public, private and
#   link-only edges, shared libraries, object libraries) and refuses two revisions;
# - binaries: every object of a foundation holds its revision's marker symbol
#   (gv_foundation_revision_<revision>); tests/build checks that no built file holds two and that no
#   shared library exports a foundation symbol;
# - includes: gv_revisions.tsv in the build folder maps objects and source folders to revisions, and
#   tests/build reads the compiler's dependency output against it.

# Marks `target` (a library of the tree) as belonging to `revision`. Anything linking it
# inherits the revision.
function(gv_revision target revision)
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    set_property(TARGET ${target} PROPERTY GV_FOUNDATION_REVISION ${revision})
  endif()
  set_property(TARGET ${target} PROPERTY INTERFACE_GV_FOUNDATION_REVISION ${revision})
  set_property(TARGET ${target} APPEND PROPERTY COMPATIBLE_INTERFACE_STRING GV_FOUNDATION_REVISION)
endfunction()

# Puts the revision's marker into every object of `target`: whichever object a link pulls out of
# the archive, the marker comes with it.
function(gv_revision_marker target revision)
  set(header ${CMAKE_BINARY_DIR}/gv_revision_marker_${revision}.h)
  file(CONFIGURE OUTPUT ${header} CONTENT
    "// Generated: names the foundation revision of the object that includes it.\n[[gnu::used]] static const char gv_foundation_revision_${revision}[] = \"gorvane foundation ${revision}\";\n")
  target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${header}>")
endfunction()

# Publishes `source_dir` to `target`'s users under the include spelling `name/...` and nothing
# else: a folder of the build tree per target holds one link named `name`.
function(gv_publish_headers target name source_dir)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/${name})
    file(CREATE_LINK ${source_dir} ${root}/${name} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${root}>)
  else()
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
  endif()
  set_property(TARGET ${target} APPEND PROPERTY GV_REVISION_FOLDERS ${source_dir})
endfunction()

# The foundation library of one revision: a static library over every .cpp below `source_dir`,
# named foundation_<revision> with the alias gv::foundation_<revision>, its headers spelled
# "foundation/...". ALONE: files compiled outside the batches (gv_unity).
# gv_foundation_library(revision source_dir [ALONE file...])
function(gv_foundation_library revision source_dir)
  cmake_parse_arguments(ARG "" "" "ALONE" ${ARGN})
  set(target foundation_${revision})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${source_dir}/*.cpp)
  add_library(${target} STATIC ${sources})
  add_library(gv::${target} ALIAS ${target})
  gv_publish_headers(${target} foundation ${source_dir})
  find_package(Threads REQUIRED)
  target_link_libraries(${target} PUBLIC gv::murmur gv::utf8_text Threads::Threads ${CMAKE_DL_LIBS})
  gv_warnings(${target})
  gv_revision(${target} ${revision})
  gv_revision_marker(${target} ${revision})
  set_property(TARGET ${target} APPEND PROPERTY GV_REVISION_FOLDERS ${source_dir})
  gv_unity(${target} ALONE ${ARG_ALONE})
endfunction()

# What a line exports stands alone: its include folder (include/foundation_<revision>) and its
# archive. Each library of no revision given here gets its headers linked into that folder beside
# "foundation/" (the line's headers include them) and, when it has objects, its objects put into the
# line's archive in place of a link to its own; such a library links nothing itself.
# gv_foundation_carries(revision lib...)
function(gv_foundation_carries revision)
  set(target foundation_${revision})
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  foreach(lib IN LISTS ARGN)
    get_target_property(aliased ${lib} ALIASED_TARGET)
    if(aliased)
      set(lib ${aliased})
    endif()
    get_target_property(folders ${lib} INTERFACE_INCLUDE_DIRECTORIES)
    foreach(folder IN LISTS folders)
      file(GLOB entries RELATIVE ${folder} ${folder}/*)
      foreach(entry IN LISTS entries)
        if(NOT EXISTS ${root}/${entry})
          file(CREATE_LINK ${folder}/${entry} ${root}/${entry} SYMBOLIC)
        endif()
      endforeach()
    endforeach()
    get_target_property(type ${lib} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      target_sources(${target} PRIVATE $<TARGET_OBJECTS:${lib}>)
    endif()
  endforeach()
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
  target_precompile_headers(${name} REUSE_FROM gv_bench_pch)
  if(GV_BUILD_TESTS)
    add_test(NAME ${name}_lists_its_benchmarks COMMAND ${name} --benchmark_list_tests)
    set_tests_properties(${name}_lists_its_benchmarks PROPERTIES
      PASS_REGULAR_EXPRESSION "[A-Za-z]" FAIL_REGULAR_EXPRESSION "Assertion|Fatal Error" TIMEOUT 60)
  endif()
endfunction()

# Google Benchmark's header and the standard headers most benchmarks include, precompiled once by a
# program of their own (made with the benchmarks' flags) for every benchmark program. Made before
# the benchmarks' folders are added.
function(gv_bench_pch_target)
  set(source ${CMAKE_BINARY_DIR}/gv_bench_pch.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "int main() { return 0; }\n")
  add_executable(gv_bench_pch ${source})
  gv_warnings(gv_bench_pch)
  target_link_libraries(gv_bench_pch PRIVATE benchmark::benchmark)
  target_precompile_headers(gv_bench_pch PRIVATE <benchmark/benchmark.h> <algorithm> <atomic> <chrono>
    <cstdio> <cstdlib> <cstring> <memory> <random> <string> <thread> <vector>)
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

# ---------------------------------------------------------------------------------------------
# The revision guard, run once at the end of configure (deferred below).

# Every target declared in `dir` and the folders below it.
function(_gv_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _gv_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The targets `target` links or takes objects from, through any edge: its own link libraries, the
# interface (which holds a static library's private links as $<LINK_ONLY:...>), object libraries.
# Generator expressions are read for every target name they mention, whatever their condition.
function(_gv_edges target out)
  set(items)
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(own ${target} LINK_LIBRARIES)
    get_target_property(sources ${target} SOURCES)
    foreach(list own sources)
      if(${list})
        list(APPEND items ${${list}})
      endif()
    endforeach()
  endif()
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  if(interface)
    list(APPEND items ${interface})
  endif()
  set(edges)
  foreach(item IN LISTS items)
    if(NOT item MATCHES "[$]<" AND NOT TARGET "${item}")
      continue()
    endif()
    string(REGEX MATCHALL "[A-Za-z0-9_.+:-]+" tokens "${item}")
    foreach(token IN LISTS tokens)
      if(TARGET "${token}")
        get_target_property(aliased ${token} ALIASED_TARGET)
        if(aliased)
          set(token ${aliased})
        endif()
        list(APPEND edges ${token})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES edges)
  set(${out} ${edges} PARENT_SCOPE)
endfunction()

# The revision a target is marked with, or nothing.
function(_gv_own_revision target out)
  get_property(revision TARGET ${target} PROPERTY INTERFACE_GV_FOUNDATION_REVISION)
  set(${out} "${revision}" PARENT_SCOPE)
endfunction()

# Sets `out` to the revision of `target`'s link closure (empty for none) and fails configure,
# naming both chains of links, when the closure holds two.
function(_gv_closure_revision target out)
  set(queue ${target})
  set(seen ${target})
  set(path_${target} ${target})
  set(found_revision)
  set(found_path)
  while(queue)
    list(POP_FRONT queue node)
    _gv_own_revision(${node} revision)
    if(revision)
      if(NOT found_revision)
        set(found_revision ${revision})
        set(found_path "${path_${node}}")
      elseif(NOT revision STREQUAL found_revision)
        string(REPLACE ";" " -> " first "${found_path}")
        string(REPLACE ";" " -> " second "${path_${node}}")
        message(FATAL_ERROR "Target ${target} links two foundation revisions, ${found_revision} and ${revision}:\n"
          "  ${found_revision}: ${first}\n  ${revision}: ${second}\n"
          "A binary holds one revision: both define the same gorvane:: symbols, and the linker or the loader "
          "would silently pick one body for both.")
      endif()
    endif()
    _gv_edges(${node} edges)
    foreach(edge IN LISTS edges)
      if(NOT edge IN_LIST seen)
        list(APPEND seen ${edge})
        set(path_${edge} ${path_${node}} ${edge})
        list(APPEND queue ${edge})
      endif()
    endforeach()
  endwhile()
  set(${out} "${found_revision}" PARENT_SCOPE)
endfunction()

# Walks every target of the tree, refuses a mix, refuses a revision in a target declared revision
# free, and writes gv_revisions.tsv: per target its revision, object folder and source folders.
function(gv_check_revisions)
  _gv_targets_below(${CMAKE_SOURCE_DIR} targets)
  get_property(free_targets GLOBAL PROPERTY GV_REVISION_FREE_TARGETS)
  set(table "# kind\trevision (- for none)\tpath\n")
  foreach(target IN LISTS targets)
    _gv_closure_revision(${target} revision)
    set_property(TARGET ${target} PROPERTY GV_CLOSURE_REVISION "${revision}")
    if(revision AND target IN_LIST free_targets)
      message(FATAL_ERROR "Target ${target} is declared revision free (gv_revision_free) but links "
        "foundation revision ${revision}.")
    endif()
    if(NOT revision)
      set(revision -)
    endif()
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      get_target_property(binary_dir ${target} BINARY_DIR)
      file(RELATIVE_PATH relative ${CMAKE_BINARY_DIR} ${binary_dir}/CMakeFiles/${target}.dir)
      string(APPEND table "objects\t${revision}\t${relative}/\n")
    endif()
    if(NOT revision STREQUAL "-")
      get_target_property(source_dir ${target} SOURCE_DIR)
      get_property(folders TARGET ${target} PROPERTY GV_REVISION_FOLDERS)
      foreach(folder IN LISTS source_dir folders)
        if(NOT folder STREQUAL CMAKE_SOURCE_DIR)
          string(APPEND table "sources\t${revision}\t${folder}\n")
        endif()
      endforeach()
    endif()
  endforeach()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/gv_revisions.tsv CONTENT "${table}" @ONLY)
endfunction()

get_property(gv_guard_deferred GLOBAL PROPERTY GV_GUARD_DEFERRED)
if(NOT gv_guard_deferred)
  set_property(GLOBAL PROPERTY GV_GUARD_DEFERRED TRUE)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL gv_check_revisions)
endif()

# Registers the checks of the built files for every target of the tree (called by tests/build,
# deferred to the end of configure; the global GV_BUILD_CHECKS_DIR names the scripts' folder): no program or shared object
# holds two revisions, no shared library exports a foundation symbol, no revision reaches a
# revision-free target, no include crosses a revision, and no CTest name means two tests.
function(gv_add_build_checks)
  get_property(checks_dir GLOBAL PROPERTY GV_BUILD_CHECKS_DIR)
  _gv_targets_below(${CMAKE_SOURCE_DIR} targets)
  get_property(free_targets GLOBAL PROPERTY GV_REVISION_FREE_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
    if(excluded)
      continue()
    endif()
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY")
      continue()
    endif()
    if(target IN_LIST free_targets)
      add_test(NAME build_no_revision_in_${target} COMMAND ${checks_dir}/check_no_revision.sh $<TARGET_FILE:${target}>)
    elseif(type STREQUAL "EXECUTABLE")
      add_test(NAME build_one_revision_in_${target} COMMAND ${checks_dir}/check_one_revision.sh $<TARGET_FILE:${target}>)
    elseif(type MATCHES "^(SHARED|MODULE)_LIBRARY$")
      add_test(NAME build_one_revision_in_${target}
        COMMAND ${checks_dir}/check_one_revision.sh --shared $<TARGET_FILE:${target}>)
    endif()
    if(type MATCHES "^(SHARED|MODULE)_LIBRARY$")
      add_test(NAME build_no_tls_descriptor_in_${target}
        COMMAND ${checks_dir}/check_no_tls_descriptors.sh $<TARGET_FILE:${target}>)
    endif()
  endforeach()
  if(CMAKE_GENERATOR MATCHES "Ninja")
    add_test(NAME build_no_include_crosses_a_revision COMMAND ${checks_dir}/check_includes.py ${CMAKE_BINARY_DIR})
    set_tests_properties(build_no_include_crosses_a_revision PROPERTIES
      ENVIRONMENT "NINJA=${CMAKE_MAKE_PROGRAM}" TIMEOUT 300)
  else()
    message(WARNING "The include check reads Ninja's dependency log; with ${CMAKE_GENERATOR} it is not registered.")
  endif()
  add_test(NAME build_ctest_names_unique COMMAND ${checks_dir}/check_unique_test_names.sh ${CMAKE_BINARY_DIR})
  get_property(batched GLOBAL PROPERTY GV_BATCHED_SOURCES)
  list(REMOVE_DUPLICATES batched)
  list(JOIN batched "\n" batched)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/gv_batched_sources.txt CONTENT "${batched}\n" @ONLY)
  add_test(NAME build_no_leak_across_a_batch
    COMMAND ${checks_dir}/check_batch_leaks.py ${CMAKE_BINARY_DIR}/gv_batched_sources.txt)
  get_property(tests DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY TESTS)
  list(FILTER tests INCLUDE REGEX "^build_")
  set_tests_properties(${tests} PROPERTIES LABELS build)
endfunction()

# ---------------------------------------------------------------------------------------------
# Line-aware helpers: a line is declared with these, never copied from another line.

# A static library of a line: <thing>_<revision> with the alias gv::<thing>_<revision>, marked with
# the revision, from the SOURCES given or every .cpp directly in FOLDER; PUBLISH name makes FOLDER
# visible to its users as "name/...".
# ALONE: files compiled outside the batches (gv_unity).
# gv_line_library(thing REVISION revision [SOURCES file...] [FOLDER dir] [PUBLISH name] LIBS lib...
#                 [ALONE file...])
function(gv_line_library thing)
  cmake_parse_arguments(ARG "" "REVISION;FOLDER;PUBLISH" "SOURCES;LIBS;ALONE" ${ARGN})
  if(NOT ARG_REVISION)
    message(FATAL_ERROR "gv_line_library(${thing}): REVISION is missing")
  endif()
  if(NOT ARG_FOLDER)
    set(ARG_FOLDER ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(sources ${ARG_SOURCES})
  if(NOT sources)
    file(GLOB sources CONFIGURE_DEPENDS ${ARG_FOLDER}/*.cpp)
  endif()
  if(NOT sources)
    message(FATAL_ERROR "gv_line_library(${thing}): no source in ${ARG_FOLDER}")
  endif()
  set(target ${thing}_${ARG_REVISION})
  add_library(${target} STATIC ${sources})
  add_library(gv::${target} ALIAS ${target})
  if(ARG_PUBLISH)
    gv_publish_headers(${target} ${ARG_PUBLISH} ${ARG_FOLDER})
  endif()
  target_link_libraries(${target} PUBLIC ${ARG_LIBS})
  gv_warnings(${target})
  gv_revision(${target} ${ARG_REVISION})
  gv_unity(${target} ALONE ${ARG_ALONE})
endfunction()

# A Corwind exporter plug-in of one line for one host version:
# gv_corwind_plugin(REVISION revision HOST version API_VERSION text MESH_TYPE id SKIN_CLUSTER_TYPE id
#                   CORE_SOURCES file... PLUGIN_SOURCES file... LIBS lib...
#                   [EXPORT_MAP file] [OPTION_SCRIPT file] [OUTPUT_DIRECTORY dir] [ALONE file...])
# makes the core corwind_exporter_<revision>_host<version> (alias gv::..., what tests drive) and the
# plug-in kvx_exporter_<revision>_host<version>, shipped as kvx_exporter.so in OUTPUT_DIRECTORY
# (default: host<version>/ below the current build folder, so the host builds of a line do not
# overwrite each other). The core and its users see GV_CORWIND_API_VERSION (text) and
# GV_CORWIND_MESH_TYPE and GV_CORWIND_SKIN_CLUSTER_TYPE (the host's ids that differ between its
# versions, read through "corwind_host_codes/host_codes.h"); a test checks that the plug-in exports the API version text given
# here. EXPORT_MAP and OPTION_SCRIPT default to kvx_exporter.map and kvx_exporter_options.vrl
# beside the calling CMakeLists.txt; without that script file the plug-in gets none.
function(gv_corwind_plugin)
  cmake_parse_arguments(ARG "" "REVISION;HOST;API_VERSION;MESH_TYPE;SKIN_CLUSTER_TYPE;EXPORT_MAP;OPTION_SCRIPT;OUTPUT_DIRECTORY"
    "CORE_SOURCES;PLUGIN_SOURCES;LIBS;ALONE" ${ARGN})
  foreach(required REVISION HOST API_VERSION MESH_TYPE SKIN_CLUSTER_TYPE CORE_SOURCES PLUGIN_SOURCES)
    if(NOT ARG_${required})
      message(FATAL_ERROR "gv_corwind_plugin: ${required} is missing")
    endif()
  endforeach()
  if(NOT ARG_EXPORT_MAP)
    set(ARG_EXPORT_MAP ${CMAKE_CURRENT_SOURCE_DIR}/kvx_exporter.map)
  endif()
  if(NOT ARG_OPTION_SCRIPT)
    set(ARG_OPTION_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/kvx_exporter_options.vrl)
  endif()
  if(NOT ARG_OUTPUT_DIRECTORY)
    set(ARG_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/host${ARG_HOST})
  endif()
  set(build ${ARG_REVISION}_host${ARG_HOST})

  set(core corwind_exporter_${build})
  add_library(${core} STATIC ${ARG_CORE_SOURCES})
  add_library(gv::${core} ALIAS ${core})
  target_include_directories(${core} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${core} PUBLIC ${ARG_LIBS} corwind_standin gv::corwind_host_codes)
  target_compile_definitions(${core} PUBLIC GV_CORWIND_API_VERSION="${ARG_API_VERSION}"
    GV_CORWIND_MESH_TYPE=${ARG_MESH_TYPE} GV_CORWIND_SKIN_CLUSTER_TYPE=${ARG_SKIN_CLUSTER_TYPE})
  set_target_properties(${core} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  gv_warnings(${core})
  gv_revision(${core} ${ARG_REVISION})
  gv_unity(${core} ALONE ${ARG_ALONE})

  set(plugin kvx_exporter_${build})
  add_library(${plugin} SHARED ${ARG_PLUGIN_SOURCES})
  target_link_libraries(${plugin} PRIVATE ${core})
  set_target_properties(${plugin} PROPERTIES
    OUTPUT_NAME kvx_exporter PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${ARG_EXPORT_MAP})
  target_link_options(${plugin} PRIVATE
    -Wl,--version-script=${ARG_EXPORT_MAP} -Wl,--exclude-libs,ALL -Wl,--no-undefined)
  gv_warnings(${plugin})
  # The host's entry points return its status class from functions of C linkage, as the host
  # declares them; clang warns about every such function (after -Wall, which turns it on).
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${plugin} PRIVATE -Wno-return-type-c-linkage)
  endif()

  # The option script sits beside the plug-in, where the search finds it; a line that runs none
  # has none.
  if(EXISTS ${ARG_OPTION_SCRIPT})
    add_custom_command(TARGET ${plugin} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ARG_OPTION_SCRIPT}
              $<TARGET_FILE_DIR:${plugin}>/kvx_exporter_options.vrl)
  endif()

  if(GV_BUILD_TESTS)
    add_test(NAME ${plugin}_api_version
      COMMAND ${PROJECT_SOURCE_DIR}/tests/build/check_exported_text.py $<TARGET_FILE:${plugin}>
              CorwindApiVersion ${ARG_API_VERSION})
    set_tests_properties(${plugin}_api_version PROPERTIES LABELS build)
  endif()
endfunction()

# The tests of one foundation revision: one program per area folder of `dir`,
#   <dir>/<area>/*.cpp -> foundation_<revision>_<area>_tests,
# linking the foundation, gv::test_support, the extra LIBS and, when <dir>/support holds sources,
# the revision's fixtures foundation_<revision>_test_support (alias gv::...). Either way `dir` is
# an include folder of every program ("support/...", "<area>/..."), and so are the INCLUDES given.
# Returns nothing; each area's program is a target of its own name.
# gv_foundation_tests(revision dir [LIBS lib...] [INCLUDES folder...])
function(gv_foundation_tests revision dir)
  cmake_parse_arguments(ARG "" "" "LIBS;INCLUDES" ${ARGN})
  set(libs gv::foundation_${revision} gv::test_support ${ARG_LIBS})
  # The fixtures library publishes `dir` itself; without one the programs name it.
  set(includes ${dir} ${ARG_INCLUDES})
  file(GLOB support_sources CONFIGURE_DEPENDS ${dir}/support/*.cpp)
  if(support_sources)
    set(includes ${ARG_INCLUDES})
    set(support foundation_${revision}_test_support)
    add_library(${support} STATIC ${support_sources})
    add_library(gv::${support} ALIAS ${support})
    target_link_libraries(${support} PUBLIC gv::foundation_${revision} gv::test_support GTest::gtest)
    target_include_directories(${support} PUBLIC ${dir})
    gv_warnings(${support})
    list(APPEND libs gv::${support})
  endif()
  file(GLOB areas LIST_DIRECTORIES true RELATIVE ${dir} ${dir}/*)
  list(SORT areas)
  foreach(area IN LISTS areas)
    if(IS_DIRECTORY ${dir}/${area} AND NOT area STREQUAL "support")
      set(name foundation_${revision}_${area}_tests)
      gv_test_executable(${name} ${dir}/${area} LIBS ${libs})
      if(TARGET ${name} AND includes)
        target_include_directories(${name} PRIVATE ${includes})
      endif()
    endif()
  endforeach()
endfunction()

# A libFuzzer target over one revision's code: tests/fuzz/<name>.cpp, declared in tests/fuzz's
# list (which scripts/fuzz reads), with its own seeds in tests/fuzz/corpus/<name>/.
# gv_fuzz_target(name LIBS lib... [INCLUDES folder...])
function(gv_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "LIBS;INCLUDES" ${ARGN})
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_include_directories(${name} PRIVATE ${ARG_INCLUDES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  gv_warnings(${name})
endfunction()
