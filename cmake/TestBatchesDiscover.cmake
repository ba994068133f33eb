# Run by ctest before it starts any test (see TestBatches.cmake): lists the tests of one GoogleTest
# executable and writes the ctest file that registers them in batches, one entry per test suite,
# each entry one process running its suite with `--gtest_filter`.
#
# A test's own process costs more than most of our tests do: under the sanitizers each start
# registers and poisons the instrumented globals and each exit has LeakSanitizer scan a data
# segment of a few hundred megabytes. A batch pays that once for all of its tests.
#
# Grouping:
# - A plain or fixture suite is one entry, named as the suite: `ctest -R <Suite>` selects it.
# - A value-parameterised instantiation is a suite of its own to GoogleTest (`<Instance>/<Suite>`)
#   and one entry of that name.
# - A typed suite is listed once per type (`<Suite>/0`, `<Suite>/1`, ...); the types are one
#   entry, `<Suite>`, with one filter pattern per listed suite.
# - A suite of more than MQ_BATCH_MAX_TESTS tests is cut into entries `<Suite>.batch<i>of<n>` of
#   named tests, so a large suite does not hold one job slot while the others have finished.
# - Disabled tests (`DISABLED_` suite or test) are not run by a batch: the filter patterns run them
#   only with `--gtest_also_run_disabled_tests`, which a batch never passes. They are the helper
#   bodies that other tests start in a child process of the same executable, with that flag and a
#   filter naming one test. A suite whose tests are all disabled is registered as a disabled entry,
#   so ctest's summary still lists what did not run.
#
# A failing test is named in its batch's output by GoogleTest (`[  FAILED  ] Suite.Test`, or the
# last `[ RUN      ]` line before a crash); run it alone with the entry's command and a filter
# naming it.

cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/TestLoad.cmake)

# Quotes an argument for the written ctest file (bracket quoting: no escapes are interpreted).
function(_mq_batch_quote out value)
  set(eq "=")
  while(value MATCHES "\\]${eq}\\]")
    string(APPEND eq "=")
  endwhile()
  set(${out} "[${eq}[${value}]${eq}]" PARENT_SCOPE)
endfunction()

# Appends the add_test and set_tests_properties lines of one entry to `script` in the caller.
macro(_mq_batch_entry name filter count all_disabled)
  _mq_batch_quote(_q_name "${name}")
  _mq_batch_quote(_q_exe "${MQ_BATCH_EXECUTABLE}")
  _mq_batch_quote(_q_filter "--gtest_filter=${filter}")
  _mq_batch_quote(_q_dir "${MQ_BATCH_WORKING_DIR}")
  _mq_batch_quote(_q_labels "${MQ_BATCH_LABELS}")
  # A hang is caught within minutes: the base and one test's share make what a test was allowed
  # in a process of its own (300 s by default), and each further test adds its share.
  math(EXPR _timeout "${MQ_BATCH_BASE_TIMEOUT} + ${MQ_BATCH_TEST_TIMEOUT} * ${count}")
  # The start order of a run without earlier times (TestBatches.cmake): a known entry's seconds,
  # else its number of tests.
  set(_cost ${count})
  foreach(_known IN LISTS MQ_BATCH_COSTS)
    if(_known MATCHES "^(.+)=([0-9]+)$" AND CMAKE_MATCH_1 STREQUAL "${name}")
      set(_cost ${CMAKE_MATCH_2})
    endif()
  endforeach()
  set(_processors 1)
  set(_alone FALSE)
  foreach(_known IN LISTS MQ_BATCH_PROCESSORS)
    if(_known MATCHES "^(.+)=([0-9]+)$" AND CMAKE_MATCH_1 STREQUAL "${name}")
      set(_processors ${CMAKE_MATCH_2})
    elseif(_known MATCHES "^(.+)=alone$" AND CMAKE_MATCH_1 STREQUAL "${name}")
      set(_alone TRUE)
    endif()
  endforeach()
  # A suite cut in parts keeps its suite's budget in every part.
  set(_suite "${name}")
  if(_suite MATCHES "^(.+)\\.batch[0-9]+of[0-9]+$")
    set(_suite "${CMAKE_MATCH_1}")
  endif()
  set(_budgeted FALSE)
  if(_suite IN_LIST MQ_BATCH_BUDGETED)
    set(_budgeted TRUE)
  endif()
  set(_load_jobs ${_processors})
  if(_alone)
    set(_load_jobs 1)
  endif()
  mq_test_load_groups(_load ${_load_jobs} ${_budgeted})
  string(APPEND script "add_test(${_q_name} ${_q_exe} ${_q_filter})\n")
  string(APPEND script "set_tests_properties(${_q_name} PROPERTIES WORKING_DIRECTORY ${_q_dir} "
                       "LABELS ${_q_labels} TIMEOUT ${_timeout} COST ${_cost} PROCESSORS ${_processors} "
                       "RUN_SERIAL ${_alone} RESOURCE_GROUPS ${_load})\n")
  if(${all_disabled})
    string(APPEND script "set_tests_properties(${_q_name} PROPERTIES DISABLED TRUE)\n")
  endif()
endmacro()

function(mq_write_test_batches)
  cmake_parse_arguments(MQ_BATCH ""
    "EXECUTABLE;WORKING_DIR;CTEST_FILE;DISCOVERY_TIMEOUT;BASE_TIMEOUT;TEST_TIMEOUT;MAX_TESTS;TARGET"
    "LABELS;COSTS;PROCESSORS;BUDGETED" ${ARGN})

  if(NOT EXISTS "${MQ_BATCH_EXECUTABLE}")
    message(FATAL_ERROR "Test executable ${MQ_BATCH_EXECUTABLE} does not exist")
  endif()
  execute_process(
    COMMAND "${MQ_BATCH_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${MQ_BATCH_WORKING_DIR}"
    TIMEOUT ${MQ_BATCH_DISCOVERY_TIMEOUT}
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${MQ_BATCH_EXECUTABLE} failed (${result}):\n${output}\n${errors}")
  endif()

  # The listing: a suite line "Suite." (typed suites add "  # TypeParam = ..."), then its tests,
  # indented by two spaces ("  Test", parameterised ones add "  # GetParam() = ..."). Suite and
  # test names are identifiers and slashes; the comments are printed values and may hold anything,
  # so the kind of suite is read from them and then they are dropped, before the text is split
  # into a list.
  string(REGEX REPLACE "\\.  # TypeParam = [^\n]*" ".@typed" output "${output}")
  string(REGEX REPLACE "  # [^\n]*" "" output "${output}")
  string(REGEX MATCHALL "[^\n]+" lines "${output}")

  # GoogleTest's own rule: a suite or test whose name, or a part after a slash, starts with
  # DISABLED_.
  set(disabled "(^|[/.])DISABLED_")
  set(groups)
  set(suite)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z0-9_/]+)\\.(@typed)?$")
      set(suite "${CMAKE_MATCH_1}")
      set(group "${suite}")
      if(CMAKE_MATCH_2)
        string(REGEX REPLACE "/[0-9]+$" "" group "${suite}")
      endif()
      string(MAKE_C_IDENTIFIER "${group}" key)
      if(NOT DEFINED _suites_${key})
        list(APPEND groups "${group}")
        set(_suites_${key})
        set(_tests_${key})
        set(_enabled_${key} 0)
      endif()
      list(APPEND _suites_${key} "${suite}")
    elseif(suite AND line MATCHES "^  ([A-Za-z0-9_/]+)$")
      set(test "${CMAKE_MATCH_1}")
      list(APPEND _tests_${key} "${suite}.${test}")
      if(NOT "${suite}.${test}" MATCHES "${disabled}")
        math(EXPR _enabled_${key} "${_enabled_${key}} + 1")
      endif()
    elseif(line MATCHES "^  ")
      message(FATAL_ERROR "Unexpected test line in the listing of ${MQ_BATCH_EXECUTABLE}: '${line}'")
    endif()
    # Anything else (gtest_main's "Running main() from ..." line) is not part of the listing.
  endforeach()

  set(script "# Written by TestBatchesDiscover.cmake from ${MQ_BATCH_EXECUTABLE} --gtest_list_tests\n")
  foreach(group IN LISTS groups)
    string(MAKE_C_IDENTIFIER "${group}" key)
    set(enabled ${_enabled_${key}})
    if(enabled EQUAL 0)
      _mq_batch_entry("${group}" "${group}.*" 1 TRUE)
    elseif(enabled LESS_EQUAL MQ_BATCH_MAX_TESTS)
      list(TRANSFORM _suites_${key} APPEND ".*" OUTPUT_VARIABLE patterns)
      list(JOIN patterns ":" filter)
      _mq_batch_entry("${group}" "${filter}" ${enabled} FALSE)
    else()
      # Named tests, enabled ones only (a disabled test named in a filter still does not run
      # without the flag, but naming it would only lengthen the command).
      set(named)
      foreach(t IN LISTS _tests_${key})
        if(NOT t MATCHES "${disabled}")
          list(APPEND named "${t}")
        endif()
      endforeach()
      math(EXPR parts "(${enabled} + ${MQ_BATCH_MAX_TESTS} - 1) / ${MQ_BATCH_MAX_TESTS}")
      # Even parts: 41 tests at most 40 a batch are 21 and 20, not 40 and 1.
      math(EXPR per_part "(${enabled} + ${parts} - 1) / ${parts}")
      foreach(part RANGE 1 ${parts})
        math(EXPR first "(${part} - 1) * ${per_part}")
        list(SUBLIST named ${first} ${per_part} chunk)
        list(LENGTH chunk count)
        list(JOIN chunk ":" filter)
        _mq_batch_entry("${group}.batch${part}of${parts}" "${filter}" ${count} FALSE)
      endforeach()
    endif()
  endforeach()
  file(WRITE "${MQ_BATCH_CTEST_FILE}" "${script}")
endfunction()
