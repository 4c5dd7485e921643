# Lists a test program's tests and writes the ctest file that runs them a suite per process: each process's start,
# the framework's set-up and the leak check at its exit cost more than most tests. Tests whose names match ALONE
# (ones that measure their process) run in processes of their own.
# Takes TEST_EXECUTABLE, WORKING_DIRECTORY, TEST_FILTER (a gtest filter for the listing), ALONE and ONLY (regular
# expressions of Suite.Name; when ONLY is set, only the tests it matches run), LABELS, TIMEOUT and CTEST_FILE.
execute_process(
    COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests "--gtest_filter=${TEST_FILTER}"
    WORKING_DIRECTORY "${WORKING_DIRECTORY}"
    OUTPUT_VARIABLE listing
    RESULT_VARIABLE result
    TIMEOUT 120)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${listing}")
endif()

# One line per suite ("Suite.", or "Suite.  # TypeParam = ..."), then its tests indented by two spaces.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(suite "")
foreach(line IN LISTS lines)
    string(REGEX REPLACE " *#.*" "" line "${line}")
    if(line MATCHES "^  ([^ ]+)$")
        list(APPEND tests_of_${suite} "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^([^ ]+)\\.$")
        set(suite "${CMAKE_MATCH_1}")
        list(APPEND suites "${suite}")
    endif()
endforeach()

set(script "")
# Runs the tests named in `names` (Suite.Test, joined by ':') as the ctest test `name`.
macro(add_entry name names count)
    string(APPEND script "add_test([==[${name}]==] \"${TEST_EXECUTABLE}\" [==[--gtest_filter=${names}]==])\n")
    set(properties "WORKING_DIRECTORY \"${WORKING_DIRECTORY}\" LABELS \"${LABELS}\" TIMEOUT ${TIMEOUT}")
    # A skipped test among others must not hide their results: only a test of its own is reported as skipped.
    if(${count} EQUAL 1)
        string(APPEND properties " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
    endif()
    string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES ${properties})\n")
endmacro()

foreach(suite IN LISTS suites)
    set(together)
    foreach(test IN LISTS tests_of_${suite})
        if(ONLY AND NOT "${suite}.${test}" MATCHES "${ONLY}")
            continue()
        endif()
        if(ALONE AND "${suite}.${test}" MATCHES "${ALONE}")
            add_entry("${suite}.${test}" "${suite}.${test}" 1)
        else()
            list(APPEND together "${suite}.${test}")
        endif()
    endforeach()
    list(LENGTH together count)
    # A suite's only test is named as itself.
    if(count EQUAL 1)
        add_entry("${together}" "${together}" 1)
    elseif(count GREATER 1)
        list(JOIN together ":" names)
        add_entry("${suite}" "${names}" ${count})
    endif()
endforeach()

file(WRITE "${CTEST_FILE}" "${script}")
