# Runs an example program and checks how it ends.
#   PROGRAM   the executable
#   ARGS      arguments of a short run that must succeed (blank separated)
#   SVG       optional: the picture that this run must write
#   BAD_ARGS  argument lists that must be rejected with exit status 2, separated by '|'
# --help must succeed as well.

function(run_program expected_status)
  execute_process(COMMAND "${PROGRAM}" ${ARGN}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT "${status}" STREQUAL "${expected_status}")
    message(FATAL_ERROR "'${PROGRAM} ${ARGN}' ended with ${status}, expected ${expected_status}\n"
                        "--- stdout:\n${out}\n--- stderr:\n${err}")
  endif()
  set(last_stdout "${out}" PARENT_SCOPE)
  set(last_stderr "${err}" PARENT_SCOPE)
endfunction()

if(SVG)
  file(REMOVE "${SVG}")
endif()
separate_arguments(args UNIX_COMMAND "${ARGS}")
run_program(0 ${args})
message(STATUS "${last_stdout}")

if(SVG)
  if(NOT EXISTS "${SVG}")
    message(FATAL_ERROR "no picture at ${SVG}")
  endif()
  file(READ "${SVG}" picture)
  string(FIND "${picture}" "<svg" open)
  string(FIND "${picture}" "</svg>" close)
  if(open EQUAL -1 OR close EQUAL -1 OR close LESS open)
    message(FATAL_ERROR "${SVG} is not an SVG document")
  endif()
  string(FIND "${last_stdout}" "${SVG}" named)
  if(named EQUAL -1)
    message(FATAL_ERROR "the output does not name the picture ${SVG}")
  endif()
endif()

run_program(0 --help)

string(REPLACE "|" ";" bad_cases "${BAD_ARGS}")
foreach(bad IN LISTS bad_cases)
  separate_arguments(bad_args UNIX_COMMAND "${bad}")
  run_program(2 ${bad_args})
  if(last_stderr STREQUAL "")
    message(FATAL_ERROR "'${PROGRAM} ${bad}' was rejected without a message")
  endif()
endforeach()
