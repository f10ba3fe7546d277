# Runs the layer check on the fixture tree: it must fail, naming each fault of the fixture and
# nothing of its clean files.
execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${SRC} "-DLAYERS=${LAYERS}" -P ${CHECK}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with upward includes")
endif()
foreach(want "src/util/reaches_up.h: main/app_state.h" "src/util/climbs_out.h: ../main/app_state.h (climbs out of src/util)"
    "src/util/dodges.h: util/../main/app_state.h = main/app_state.h (util may include: )"
    "src/util/dodges.h: ./main/app_state.h = main/app_state.h (util may include: )")
  string(FIND "${err}" "${want}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check did not report: ${want}\n${err}")
  endif()
endforeach()
foreach(clean "src/main/fine.h" "src/main/sub/within.h")
  string(FIND "${err}" "${clean}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the check reported a clean file: ${clean}\n${err}")
  endif()
endforeach()
