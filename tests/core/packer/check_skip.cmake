file(REMOVE_RECURSE ${WORK})
set(lib ${WORK}/lib)
foreach(f index.js index.min.js js/math/whole.js js/math/input/part.js js/math/LICENSE js/mathx/kept.js js/wave/w.js)
  get_filename_component(d ${lib}/${f} DIRECTORY)
  file(MAKE_DIRECTORY ${d})
  file(WRITE ${lib}/${f} "// ${f}\n")
endforeach()

execute_process(COMMAND ${PACK} ${WORK}/out.bin --dir /vendor/lib=${lib}
    --skip /vendor/lib/index.js --skip /vendor/lib/js/math --skip /vendor/lib/js/wave/
    --file /vendor/lib/js/math/whole.js=${lib}/js/math/whole.js
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pack_assets failed: ${rc}")
endif()

# The blob's index holds each path as its bytes, so a path is there when its bytes are.
file(READ ${WORK}/out.bin blob HEX)
function(expect path want)
  string(HEX "${path}" hex)
  string(FIND "${blob}" "${hex}" at)
  if(want AND at EQUAL -1)
    message(FATAL_ERROR "${path} is missing")
  elseif(NOT want AND NOT at EQUAL -1)
    message(FATAL_ERROR "${path} was packed")
  endif()
endfunction()
expect(/vendor/lib/index.min.js TRUE)
expect(/vendor/lib/js/math/whole.js TRUE)
# Only the folder itself: a sibling whose name starts the same stays.
expect(/vendor/lib/js/mathx/kept.js TRUE)
expect(/vendor/lib/index.js FALSE)
expect(/vendor/lib/js/wave/w.js FALSE)
expect(/vendor/lib/js/math/input/part.js FALSE)
expect(/vendor/lib/js/math/LICENSE FALSE)
