# Registers the tests of one GoogleTest executable with CTest, at test time (included by CTest
# through TEST_INCLUDE_FILES): one entry per test suite, which runs the suite's tests in one
# process, and one entry per test of a parameterised suite, whose tests are each large enough to
# be worth a process of their own. Every test still runs and reports on its own in the output; a
# process costs far more start-up under the sanitizers than most tests take, so one per test would
# spend most of the suite starting processes.
#
# Set before including: VEK_GTEST_EXECUTABLE, VEK_GTEST_WORKING_DIRECTORY, VEK_GTEST_ENVIRONMENT.
cmake_policy(VERSION 3.25)
if(NOT EXISTS "${VEK_GTEST_EXECUTABLE}")
  add_test("${VEK_GTEST_EXECUTABLE}_NOT_BUILT" "${VEK_GTEST_EXECUTABLE}")
  return()
endif()
# The build writes the list beside the executable; a list older than the executable is made anew.
set(_vek_list_file "${VEK_GTEST_EXECUTABLE}.tests")
if(EXISTS "${_vek_list_file}" AND "${_vek_list_file}" IS_NEWER_THAN "${VEK_GTEST_EXECUTABLE}")
  file(READ "${_vek_list_file}" _vek_listing)
else()
  execute_process(COMMAND "${VEK_GTEST_EXECUTABLE}" --gtest_list_tests
                  WORKING_DIRECTORY "${VEK_GTEST_WORKING_DIRECTORY}"
                  OUTPUT_VARIABLE _vek_listing RESULT_VARIABLE _vek_rc)
  if(NOT _vek_rc EQUAL 0)
    message(FATAL_ERROR "${VEK_GTEST_EXECUTABLE} --gtest_list_tests failed (${_vek_rc}):\n${_vek_listing}")
  endif()
endif()

# A suite name that another executable has already registered is told apart by this one's name.
function(_vek_register name filter)
  get_property(taken GLOBAL PROPERTY VEK_GTEST_REGISTERED)
  if("${name}" IN_LIST taken)
    get_filename_component(exe "${VEK_GTEST_EXECUTABLE}" NAME)
    string(APPEND name " (${exe})")
  endif()
  set_property(GLOBAL APPEND PROPERTY VEK_GTEST_REGISTERED "${name}")
  add_test("${name}" "${VEK_GTEST_EXECUTABLE}" "--gtest_filter=${filter}")
  set_tests_properties("${name}" PROPERTIES WORKING_DIRECTORY "${VEK_GTEST_WORKING_DIRECTORY}"
                       ENVIRONMENT "${VEK_GTEST_ENVIRONMENT}")
endfunction()

string(REPLACE ";" "\\;" _vek_listing "${_vek_listing}")
string(REPLACE "\n" ";" _vek_lines "${_vek_listing}")
set(_vek_suite "")
set(_vek_suite_count 0)
foreach(_vek_line IN LISTS _vek_lines)
  string(REGEX REPLACE " *#.*$" "" _vek_line "${_vek_line}")
  if(_vek_line MATCHES "^([^ ].*)\\.$")
    if(_vek_suite_count GREATER 0)
      _vek_register("${_vek_suite}" "${_vek_suite}.*")
    endif()
    set(_vek_suite "${CMAKE_MATCH_1}")
    set(_vek_suite_count 0)
  elseif(_vek_line MATCHES "^  ([^ ]+)$")
    set(_vek_test "${CMAKE_MATCH_1}")
    if(_vek_test MATCHES "^DISABLED_" OR _vek_suite MATCHES "^DISABLED_")
      continue()
    endif()
    if(_vek_suite MATCHES "/" OR _vek_test MATCHES "/")
      _vek_register("${_vek_suite}.${_vek_test}" "${_vek_suite}.${_vek_test}")
    else()
      math(EXPR _vek_suite_count "${_vek_suite_count} + 1")
    endif()
  endif()
endforeach()
if(_vek_suite_count GREATER 0)
  _vek_register("${_vek_suite}" "${_vek_suite}.*")
endif()
