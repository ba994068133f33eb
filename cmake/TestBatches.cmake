# Registers a GoogleTest executable's tests with ctest in batches: one entry per test suite (large
# suites cut in parts), each run as one process of the executable with `--gtest_filter`. The
# grouping and its reasons are in TestBatchesDiscover.cmake, the script that does it.
#
# The tests are listed when ctest starts, not when the executable is built (a build runs no test
# program): ctest reads an include file that runs the listing again whenever the executable, this
# include file or the listing script is newer than the ctest file it wrote.

set(MQ_BATCH_DISCOVER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/TestBatchesDiscover.cmake)
# The load each entry takes of a run with a resource file (TestLoad.cmake), read by the listing too.
include(${CMAKE_CURRENT_LIST_DIR}/TestLoad.cmake)
set(MQ_BATCH_LOAD_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/TestLoad.cmake)
set(MQ_BATCH_MAX_TESTS 40 CACHE STRING "Most tests in one ctest entry; larger suites are cut in parts")

# The order a parallel ctest run starts its entries in: the costliest first, so a long entry does
# not start late and end the run alone while the other jobs sit idle. ctest takes an entry's cost
# from the times of earlier runs in the same tree; without them (a fresh clone) it takes the COST
# property, which the batches get from here: the seconds these entries took on two cores under
# the sanitizers (docs/building.md), and for any other entry its number of tests, about a second
# each there. Entries that start programs or wait on real time take far longer than their count.
set(MQ_BATCH_COSTS
  "Refusals/MainRoadRefusedThreadStarts=217"
  "LauncherProgram=93"
  "NativeShellSignInTest=86"
  "AuthenticationOnlyTest=52"
  "MurmurQuillProgram=42"
  "AtspiDesktopDictation=38"
  "BrowserSignInTest=27"
  "AuthBridgeTest=20"
  "LauncherAdoptionTest=17"
  "Endings/PairCaptureEndToEnd=17"
  "DictationEndToEnd=12"
  "ClipboardSyncEndToEnd=12"
  "SoundServerDictation=12")

# Entries that hold a real desktop to a budget in real time (the application's 250 ms to resolve the
# focused field over the accessibility bus, its 80 ms to read a browser page's address): each counts
# as this many of a parallel run's jobs, so the run starts fewer others beside it and the machine's
# load stays near what a user's desktop has; "alone" runs the entry with no other of the run beside
# it. A share of the jobs is no share of the machine once a run starts more jobs than it has cores
# (`ctest -j45` on 15): there the browser page's address, read by another application over the bus,
# missed its 80 ms, so the entry whose dictations name it runs alone.
set(MQ_BATCH_PROCESSORS
  "AtspiDesktopDictation=alone")

# The suites whose tests hold a dictation to the target capture's real-time budget (250 ms for the
# focus worker to name the focused field) or read the real desktop against one: the dictations
# delivered into another application's field, on X, on Wayland and through the sound server, the
# refused thread starts' road, the paired capture, onboarding's try-it dictation, the widget's
# signed-in dictation, the system events beside a dictation, and the focus service on the real
# bus. Each takes a budgeted entry's load (TestLoad.cmake), so a run with more jobs than cores
# never starts more beside it than one job a core would.
set(MQ_BATCH_BUDGETED
  "AtspiDesktopDictation"
  "X11DesktopDictation"
  "X11DesktopEscape"
  "WaylandDesktopDictation"
  "WaylandCompositorBindingDictation"
  "SoundServerDictation"
  "DictationEndToEnd"
  "MainRoadRefusedThreadStarts"
  "Refusals/MainRoadRefusedThreadStarts"
  "PairCaptureEndToEnd"
  "Endings/PairCaptureEndToEnd"
  "OnboardingEndToEnd"
  "DesktopWidgetSignedIn"
  "SystemEventsOnTheDesktop"
  "FocusDesktop")

# mq_test_batches(<target> LABELS <labels...> [BASE_TIMEOUT <s>] [TEST_TIMEOUT <s>]
#                 [DISCOVERY_TIMEOUT <s>])
# An entry's timeout is BASE_TIMEOUT plus TEST_TIMEOUT for each of its tests: 300 s for one test
# by default, as it had in a process of its own, and 30 s more for each further one.
function(mq_test_batches target)
  cmake_parse_arguments(A "" "BASE_TIMEOUT;TEST_TIMEOUT;DISCOVERY_TIMEOUT" "LABELS" ${ARGN})
  foreach(v BASE_TIMEOUT:270 TEST_TIMEOUT:30 DISCOVERY_TIMEOUT:120)
    string(REPLACE ":" ";" v "${v}")
    list(GET v 0 key)
    list(GET v 1 default)
    if(NOT A_${key})
      set(A_${key} ${default})
    endif()
  endforeach()

  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_batches")
  set(include_file "${base}_include.cmake")
  set(ctest_file "${base}_tests.cmake")
  string(CONCAT content
    "if(EXISTS [==[$<TARGET_FILE:${target}>]==])\n"
    "  if(NOT EXISTS [==[${ctest_file}]==] OR\n"
    "     NOT [==[${ctest_file}]==] IS_NEWER_THAN [==[$<TARGET_FILE:${target}>]==] OR\n"
    "     NOT [==[${ctest_file}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR\n"
    "     NOT [==[${ctest_file}]==] IS_NEWER_THAN [==[${MQ_BATCH_DISCOVER_SCRIPT}]==] OR\n"
    "     NOT [==[${ctest_file}]==] IS_NEWER_THAN [==[${MQ_BATCH_LOAD_SCRIPT}]==])\n"
    "    include([==[${MQ_BATCH_DISCOVER_SCRIPT}]==])\n"
    "    mq_write_test_batches(\n"
    "      TARGET [==[${target}]==]\n"
    "      EXECUTABLE [==[$<TARGET_FILE:${target}>]==]\n"
    "      WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==]\n"
    "      CTEST_FILE [==[${ctest_file}]==]\n"
    "      LABELS [==[${A_LABELS}]==]\n"
    "      DISCOVERY_TIMEOUT ${A_DISCOVERY_TIMEOUT}\n"
    "      BASE_TIMEOUT ${A_BASE_TIMEOUT}\n"
    "      TEST_TIMEOUT ${A_TEST_TIMEOUT}\n"
    "      MAX_TESTS ${MQ_BATCH_MAX_TESTS}\n"
    "      COSTS [==[${MQ_BATCH_COSTS}]==]\n"
    "      PROCESSORS [==[${MQ_BATCH_PROCESSORS}]==]\n"
    "      BUDGETED [==[${MQ_BATCH_BUDGETED}]==])\n"
    "  endif()\n"
    "  include([==[${ctest_file}]==])\n"
    "else()\n"
    "  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])\n"
    "endif()\n")
  file(GENERATE OUTPUT "${include_file}" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
