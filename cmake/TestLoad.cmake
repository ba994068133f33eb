# How much of a parallel test run each ctest entry takes, as a ctest resource ("load"), so that a
# run can start more jobs than it has cores where its entries wait, while an entry that holds the
# desktop to a real-time budget (the application's 250 ms to capture the focused field, its 80 ms to
# read a browser page's address) never runs beside more others than a run of one job a core gives it.
#
# `scripts/test` hands ctest a resource file (ctest's own option for it) of one "load" with 2 slots a
# core and 2 more (2N + 2 on N cores) and starts N + 1 jobs. Every entry takes 2 slots a job
# (PROCESSORS), and an entry on a real-time budget 1 more:
#   - N + 1 entries of the ordinary kind fit (2N + 2 slots): the extra job overlaps their waits;
#   - a budgeted entry (3) beside k ordinary ones needs 3 + 2k <= 2N + 2, so k <= N - 1: as many as
#     with one job a core, never the extra job's entry (on two cores: one other entry, as before);
#   - two budgeted entries (6) fit beside N - 2 ordinary ones: on two cores the walks still pair up,
#     as they did at two jobs;
#   - a budgeted entry of p jobs (2p + 1) has N - p others beside it at most, as at one job a core.
# No share is more than 6, the whole of a two-core run's load, which ctest could never grant there
# (an entry asking more than the file holds fails): an ordinary entry of 3 or more jobs takes 6
# (with its PROCESSORS it has a two-core run to itself all the same). A budgeted entry of 3 or more
# jobs would need 2p + 1 slots, more than two cores hold, and at 6 it would have one more beside it
# than at one job a core on three cores or more; so there is none: such an entry runs alone
# (RUN_SERIAL), and an entry that runs alone takes a single job's share.
# Without a resource file (a plain `ctest -j<n>`) ctest ignores the load and counts jobs only, as
# before. `scripts/lib/test_load.py` writes the file and checks, before the run, that every entry
# takes a load.

set(MQ_TEST_LOAD_MOST 6)

# mq_test_load_groups(<out> <processors> <budgeted>): the RESOURCE_GROUPS value of an entry of
# <processors> jobs, on a real-time budget when <budgeted> is true. Also used by
# TestBatchesDiscover.cmake, which ctest runs as a script.
function(mq_test_load_groups out processors budgeted)
  math(EXPR slots "2 * ${processors}")
  if(budgeted)
    if(processors GREATER 2)
      message(FATAL_ERROR "An entry on a real-time budget takes 1 or 2 jobs; one of ${processors} runs alone "
                          "(RUN_SERIAL, cmake/TestLoad.cmake)")
    endif()
    math(EXPR slots "${slots} + 1")
  endif()
  if(slots GREATER MQ_TEST_LOAD_MOST)
    set(slots ${MQ_TEST_LOAD_MOST})
  endif()
  set(${out} "load:${slots}" PARENT_SCOPE)
endfunction()

# mq_test_load_directory([BUDGETED <tests...>]): gives every entry this directory registered with
# add_test, and that has no load yet, its load from its PROCESSORS; the BUDGETED ones hold the
# desktop to a real-time budget. Called at the end of each CMakeLists.txt that calls add_test (the
# batches of mq_test take theirs when ctest lists them).
function(mq_test_load_directory)
  cmake_parse_arguments(A "" "" "BUDGETED" ${ARGN})
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(name IN LISTS A_BUDGETED)
    if(NOT name IN_LIST tests)
      message(FATAL_ERROR "mq_test_load_directory: no entry '${name}' in ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
  endforeach()
  foreach(name IN LISTS tests)
    get_test_property(${name} RESOURCE_GROUPS groups)
    if(groups)
      continue()
    endif()
    get_test_property(${name} PROCESSORS processors)
    get_test_property(${name} RUN_SERIAL alone)
    if(NOT processors OR alone)
      set(processors 1)
    endif()
    set(budgeted FALSE)
    if(name IN_LIST A_BUDGETED)
      set(budgeted TRUE)
    endif()
    mq_test_load_groups(groups ${processors} ${budgeted})
    set_tests_properties(${name} PROPERTIES RESOURCE_GROUPS "${groups}")
  endforeach()
endfunction()
