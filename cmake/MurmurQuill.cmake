# Build conventions shared by every area: one static library per area, one GoogleTest
# executable per area, sanitizer and warning switches in one place.

option(MQ_WERROR "Treat compiler warnings as errors" OFF)
set(MQ_SANITIZE "" CACHE STRING "Sanitizers: empty, 'address;undefined' or 'thread'")

find_program(MQ_CCACHE ccache)
if(MQ_CCACHE)
  # Precompiled headers (PrecompiledHeaders.cmake) are cacheable only when ccache may ignore the
  # time macros and defines it cannot see through them, and the header's time stamps, which are
  # new in every build folder.
  set(_mq_ccache ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${MQ_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${_mq_ccache})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_mq_ccache})
endif()

find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
include(TestBatches)

add_library(mq_build_options INTERFACE)
target_compile_options(mq_build_options INTERFACE -Wall -Wextra -Wpedantic)
if(MQ_WERROR)
  target_compile_options(mq_build_options INTERFACE -Werror)
endif()
if(MQ_SANITIZE)
  string(REPLACE ";" "," _mq_san "${MQ_SANITIZE}")
  # GCC leaves float-to-integer overflow out of "undefined" (clang has it there); the parsers of
  # outside numbers need it checked too.
  if("undefined" IN_LIST MQ_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    string(APPEND _mq_san ",float-cast-overflow")
  endif()
  target_compile_options(mq_build_options INTERFACE -fsanitize=${_mq_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(mq_build_options INTERFACE -fsanitize=${_mq_san})
endif()
# AddressSanitizer programs link position-dependent: a position-independent one applies millions
# of relative relocations to the sanitizers' global metadata before main, about 5 s for the largest
# test executables, and ctest starts a process for every test suite (TestBatches.cmake). (ThreadSanitizer keeps
# its position-independent layout.)
if("address" IN_LIST MQ_SANITIZE)
  target_link_options(mq_build_options INTERFACE -no-pie)
endif()
# The fuzzing build (scripts/fuzz, clang only): every library is compiled with libFuzzer's coverage
# instrumentation so the fuzz targets in fuzz/ are guided through the project's own parsers.
option(MQ_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(MQ_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "MQ_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  target_compile_options(mq_build_options INTERFACE -fsanitize=fuzzer-no-link)
endif()
# Compile options for a library the fuzz targets link but do not explore (empty outside the fuzzing
# build): it carries no coverage instrumentation, as the system's own libraries (libcurl, OpenSSL)
# carry none. libFuzzer's bookkeeping after every input costs in proportion to the features the
# input touched on any thread, and the threads of a stand-in server add features of their own,
# which differ from run to run with the interleaving, without telling the fuzzer anything about the
# code under test.
set(MQ_FUZZ_UNEXPLORED "")
if(MQ_FUZZ)
  set(MQ_FUZZ_UNEXPLORED -fsanitize-coverage-ignorelist=${CMAKE_CURRENT_LIST_DIR}/FuzzUnexplored.txt)
endif()
# Sanitizer builds exist to run the tests: line tables give their reports file and line at a
# fraction of the objects' size and link time. The run build (scripts/run) keeps full debug info,
# and -DMQ_FULL_DEBUG_INFO=ON restores it here for a debugger session.
option(MQ_FULL_DEBUG_INFO "Full debug info in sanitizer builds too" OFF)
if(MQ_SANITIZE AND NOT MQ_FULL_DEBUG_INFO)
  target_compile_options(mq_build_options INTERFACE $<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
endif()
target_link_libraries(mq_build_options INTERFACE Threads::Threads)
include(Linker)

# Test executables built for the ThreadSanitizer run (see scripts/test). Areas marked TSAN are
# eligible; the run builds those named here ("all" for every eligible area). The default keeps
# the second build small: the executors, observer lists, dispatcher queue, named objects, the
# descriptor watch and logs that every other threaded service stands on, the authentication
# host's race tests, the input layer's and hooks' shared threads, the backend client's passes
# begun on the caller's thread, the platform core's on-demand serial queue, the headless
# browser's reading on the descriptor watch and the Wayland session's threads (both selections on
# one event thread).
set(MQ_TSAN_AREAS "mq_foundation_threading;mq_app_ui_thread;mq_platform_winui;mq_platform_sync;mq_platform_core;mq_platform_process;mq_platform_webview;mq_foundation_diagnostics;mq_clipboard;mq_native_auth_host_races;mq_onboarding;mq_view_models_onboarding;mq_platform_input;mq_hotkeys;mq_backend;mq_platform_wayland"
    CACHE STRING "Areas whose tests the ThreadSanitizer run builds, or 'all'")
add_custom_target(mq_tsan_tests)

# Unity builds, always. At -O0 with sanitizers most of a unit's time goes to generating code for
# the standard library's, GoogleTest's, GoogleMock's and the project's templates it instantiates,
# again in every unit; compiled in batches, the files of one executable or one library share that
# work. The files of a batch share one scope: helpers in their anonymous namespaces need names
# distinct across the area, and helpers that are the same have one owner (for tests the area's
# *TestSupport.h). There is one way to compile the tree, the one CI compiles: a switch to compile
# each file alone would be a configuration nobody builds (a file that forgets an include compiles
# in its batch and fails alone), and building it as well would cost a cold CI run more than its
# budget leaves (docs/building.md). The batch sizes are fixed for the same reason.
# A library unit includes its files' anonymous-namespace types from what GCC counts as a header,
# hence -Wno-subobject-linkage for the batched libraries.
set(MQ_UNITY_BATCH_SIZE 16)
set(MQ_UNITY_LIB_BATCH_SIZE 16)

# mq_unity(<target>): a test executable compiled in unity batches.
function(mq_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${MQ_UNITY_BATCH_SIZE})
endfunction()

# mq_library(<name> SOURCES ... [PUBLIC ...] [PRIVATE ...])
function(mq_library name)
  cmake_parse_arguments(A "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${MQ_ROOT} ${MQ_ROOT}/src)
  target_link_libraries(${name} PUBLIC mq_build_options ${A_PUBLIC} PRIVATE ${A_PRIVATE})
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${MQ_UNITY_LIB_BATCH_SIZE})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  if("nlohmann_json::nlohmann_json" IN_LIST A_PUBLIC OR "nlohmann_json::nlohmann_json" IN_LIST A_PRIVATE)
    mq_reuse_pch(${name} json)
  endif()
endfunction()

# The main of every test executable: GoogleTest and GoogleMock with a watchdog that fails a hung
# test with every thread's stack (TestMain.cpp).
add_library(mq_test_main STATIC ${CMAKE_CURRENT_LIST_DIR}/TestMain.cpp)
target_link_libraries(mq_test_main PUBLIC mq_build_options GTest::gmock GTest::gtest)

# mq_test(<name> SOURCES ... [DEPS ...] [TSAN])
# TSAN marks executables that the ThreadSanitizer build runs as well.
function(mq_test name)
  cmake_parse_arguments(A "TSAN" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${MQ_ROOT} ${MQ_ROOT}/src)
  target_link_libraries(${name} PRIVATE mq_build_options ${A_DEPS} GTest::gmock mq_test_main)
  mq_reuse_pch(${name} test)
  mq_unity(${name})
  set(_labels unit)
  set(_tsan_area "${name}")
  string(REGEX REPLACE "_tests$" "" _tsan_area "${_tsan_area}")
  if(A_TSAN AND NOT MQ_TSAN_AREAS STREQUAL "all" AND NOT _tsan_area IN_LIST MQ_TSAN_AREAS)
    set(A_TSAN FALSE)
  endif()
  if(A_TSAN)
    # One label per test: a list here would be split into further property arguments.
    set(_labels tsan)
    add_dependencies(mq_tsan_tests ${name})
  endif()
  # One ctest entry per test suite, listed when ctest starts (TestBatches.cmake).
  mq_test_batches(${name} LABELS "${_labels}")
endfunction()

# mq_area(<name> [PUBLIC deps...] [PRIVATE deps...] [TEST_DEPS deps...] [FOLDERS subfolders...] [TSAN])
# One library from the folder's sources and one test executable, <name>_tests, from its
# *Tests.cpp files. New files are picked up without editing the CMakeLists. FOLDERS names
# sub-folders (without a CMakeLists.txt of their own) whose files join the area's library and
# tests, for an area whose files are grouped by what they do.
function(mq_area name)
  cmake_parse_arguments(A "TSAN" "" "PUBLIC;PRIVATE;TEST_DEPS;FOLDERS" ${ARGN})
  set(_patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(_folder ${A_FOLDERS})
    if(NOT IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_folder} OR EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_folder}/CMakeLists.txt)
      message(FATAL_ERROR "mq_area(${name}): FOLDERS ${_folder} is no sub-folder without a CMakeLists.txt of its own")
    endif()
    list(APPEND _patterns ${CMAKE_CURRENT_SOURCE_DIR}/${_folder}/*.cpp)
  endforeach()
  file(GLOB _all CONFIGURE_DEPENDS ${_patterns})
  set(_lib)
  set(_tests)
  foreach(f ${_all})
    if(f MATCHES "Tests\\.cpp$" OR f MATCHES "TestSupport\\.cpp$")
      list(APPEND _tests ${f})
    else()
      list(APPEND _lib ${f})
    endif()
  endforeach()
  if(_lib)
    mq_library(${name} SOURCES ${_lib} PUBLIC ${A_PUBLIC} PRIVATE ${A_PRIVATE})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${MQ_ROOT} ${MQ_ROOT}/src)
    target_link_libraries(${name} INTERFACE mq_build_options ${A_PUBLIC})
  endif()
  if(_tests)
    set(_flag)
    if(A_TSAN)
      set(_flag TSAN)
    endif()
    mq_test(${name}_tests SOURCES ${_tests} DEPS ${name} ${A_TEST_DEPS} ${_flag})
  endif()
endfunction()

# Adds every child folder that has a CMakeLists.txt, so areas can be added side by side.
function(mq_add_subdirectories)
  file(GLOB _children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _children)
  foreach(c ${_children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${c} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${c}/CMakeLists.txt)
      add_subdirectory(${c})
    endif()
  endforeach()
endfunction()

# mq_stage_assets(<name> FOLDERS <source> <subfolder> [<source> <subfolder> ...])
# Copies asset folders into this build folder, each into the subfolder named after it ("." for the
# folder itself), once per change of their files. Programs that share a build folder depend on one
# such target rather than copying after their own link: two copies into one folder at once fail.
function(mq_stage_assets name)
  cmake_parse_arguments(A "" "" "FOLDERS" ${ARGN})
  set(_commands)
  set(_depends)
  list(LENGTH A_FOLDERS _count)
  math(EXPR _last "${_count} - 1")
  foreach(i RANGE 0 ${_last} 2)
    math(EXPR j "${i} + 1")
    list(GET A_FOLDERS ${i} _source)
    list(GET A_FOLDERS ${j} _sub)
    file(GLOB_RECURSE _files CONFIGURE_DEPENDS ${_source}/*)
    list(APPEND _depends ${_files})
    list(APPEND _commands COMMAND ${CMAKE_COMMAND} -E copy_directory ${_source} ${CMAKE_CURRENT_BINARY_DIR}/${_sub})
  endforeach()
  set(_stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}.stamp)
  add_custom_command(OUTPUT ${_stamp} ${_commands} COMMAND ${CMAKE_COMMAND} -E touch ${_stamp}
    DEPENDS ${_depends} VERBATIM)
  add_custom_target(${name} DEPENDS ${_stamp})
endfunction()
