# mervane_test_entries(TARGET WORKING_DIRECTORY DIR PROPERTIES ...): registers a GoogleTest
# program's tests with CTest.
#
# The release tree gives every test a CTest entry of its own (gtest_discover_tests): a failing
# test is named by CTest, and each test runs in a fresh process.
#
# The AddressSanitizer tree runs the tests in batches instead: up to
# MERVANE_TEST_BATCH_SIZE tests of one program in one process. An empty test process costs about
# a third of a second of processor time there (the sanitizer runtime's start and LeakSanitizer's
# scan at exit), more than most tests take; one process per test made that the larger part of
# the tree's test time. A batch keeps its tests' labels, environment and working directory.
# Tests that run for many seconds under the sanitizer (MERVANE_TEST_ALONE, tests/CMakeLists.txt)
# keep an entry of their own, so that no batch runs much longer than the longest single test.
# The entries run through cmake/gtest-batch.sh, which counts the batch's tests and names the
# ones that did not pass (scripts/test.sh sums those counts: its totals count tests, not
# entries). Programs whose tests run in the fuzz, tsan or ardour stages keep their entries.
#
# A test that fails in its batch but passes alone has left state behind for the tests after it
# (a setting, a global, a file): fix its clean-up. -DMERVANE_TEST_BATCHES=OFF gives the
# sanitizer tree one entry per test again, to find such a test.
option(MERVANE_TEST_BATCHES "Run the sanitizer tree's tests in batches, one process per batch" ON)
set(MERVANE_TEST_BATCH_SIZE 12 CACHE STRING "Tests of one program run in one process in the sanitizer tree")
set(MERVANE_TEST_BATCH_LIST_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/MervaneTestBatchesList.cmake)
set(MERVANE_TEST_BATCH_RUNNER ${CMAKE_CURRENT_LIST_DIR}/gtest-batch.sh)

function(mervane_test_entries target)
  if(NOT MERVANE_SANITIZE OR NOT MERVANE_TEST_BATCHES OR target MATCHES "fuzz|tsan|ardour")
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST ${ARGN})
    return()
  endif()
  cmake_parse_arguments(D "" "WORKING_DIRECTORY" "PROPERTIES" ${ARGN})
  if(NOT D_WORKING_DIRECTORY)
    set(D_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  # Listed when CTest starts (as gtest_discover_tests' PRE_TEST mode does), again whenever the
  # program is newer than the list.
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_batches")
  string(CONCAT content
    "if(EXISTS \"$<TARGET_FILE:${target}>\")\n"
    "  if(NOT EXISTS \"${base}_tests.cmake\" OR\n"
    "     NOT \"${base}_tests.cmake\" IS_NEWER_THAN \"$<TARGET_FILE:${target}>\" OR\n"
    "     NOT \"${base}_tests.cmake\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")\n"
    "    include(\"${MERVANE_TEST_BATCH_LIST_SCRIPT}\")\n"
    "    mervane_list_test_batches(\n"
    "      TARGET [==[${target}]==]\n"
    "      PROGRAM [==[$<TARGET_FILE:${target}>]==]\n"
    "      WORKING_DIRECTORY [==[${D_WORKING_DIRECTORY}]==]\n"
    "      PROPERTIES [==[${D_PROPERTIES}]==]\n"
    "      BATCH_SIZE [==[${MERVANE_TEST_BATCH_SIZE}]==]\n"
    "      ALONE [==[${MERVANE_TEST_ALONE}]==]\n"
    "      RUNNER [==[${MERVANE_TEST_BATCH_RUNNER}]==]\n"
    "      RESULTS [==[${PROJECT_BINARY_DIR}/Testing/batches]==]\n"
    "      OUTPUT [==[${base}_tests.cmake]==])\n"
    "  endif()\n"
    "  include(\"${base}_tests.cmake\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()
