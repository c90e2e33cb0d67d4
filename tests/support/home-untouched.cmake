# Runs test programs in a fresh folder given to them as the home (with no XDG folder set, so
# that every default leads into it) and fails when anything is left in that folder afterwards:
# the tests must write only in homes of their own, never in the home they were started with.
#
#   cmake -DRUNS="<program>|<gtest filter>;…" -DWORK=<scratch folder> -P home-untouched.cmake
if(NOT RUNS OR NOT WORK)
  message(FATAL_ERROR "RUNS and WORK must be given")
endif()
set(home "${WORK}/home")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${home}")
foreach(run IN LISTS RUNS)
  string(REPLACE "|" ";" parts "${run}")
  list(GET parts 0 program)
  list(GET parts 1 filter)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env
            --unset=XDG_CONFIG_HOME --unset=XDG_DATA_HOME --unset=XDG_CACHE_HOME --unset=XDG_STATE_HOME
            --unset=KESTRIX_TEST_HOME --unset=KESTRIX_SETTINGS_DIR --unset=KESTRIX_REPORTS_DIR
            "HOME=${home}" "${program}" "--gtest_filter=${filter}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE out
    ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${program} --gtest_filter=${filter} failed (${result}):\n${out}")
  endif()
  file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE "${home}" "${home}/*" "${home}/.*")
  if(left)
    list(LENGTH left count)
    list(SUBLIST left 0 20 shown)
    string(REPLACE ";" "\n  " shown "${shown}")
    message(FATAL_ERROR "${program} --gtest_filter=${filter} left ${count} entries in the home it was started with:\n  ${shown}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
message(STATUS "nothing was left in the home")
