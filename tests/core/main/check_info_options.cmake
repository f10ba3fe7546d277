file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/a.md "# a\n")
# Each case: arguments (comma-separated), the exit code, a pattern the output must match.
set(cases
  "--help|0|^Usage: mirelo \\[FILE\\.\\.\\.\\]\n.*--version"
  "-h|0|^Usage: mirelo"
  "--version|0|^Mirelo ${VERSION}\n$"
  "a.md,--version,--help|0|^Mirelo ${VERSION}\n$"
  "--help,--version|0|^Usage: mirelo"
  # After "--" both are file names: the start goes on and finds no display.
  "--,--help|1|^$"
)
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 args)
  list(GET parts 1 want_rc)
  list(GET parts 2 want_out)
  string(REPLACE "," ";" args "${args}")
  execute_process(
    COMMAND env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME=${WORK}/config ${MIRELO} ${args}
    WORKING_DIRECTORY ${WORK}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
  if(NOT rc STREQUAL want_rc OR NOT out MATCHES "${want_out}")
    message(FATAL_ERROR "mirelo ${args}: exit ${rc} (want ${want_rc}), output:\n${out}\nerrors:\n${err}")
  endif()
  if(want_rc EQUAL 0 AND NOT err STREQUAL "")
    message(FATAL_ERROR "mirelo ${args} wrote errors:\n${err}")
  endif()
endforeach()
