# Run as a script (cmake -P) at build time: copies the public headers into
# OUTPUT_DIR/quenby/<folder>/, their includes of each other rewritten from
# "engine/x.h" to <quenby/engine/x.h>. The source tree keeps its short
# names; only an installed program sees the quenby/ prefix, which no other
# project's "engine/" or "media/" can shadow.
#   -DSOURCE_DIR=<tree> -DOUTPUT_DIR=<dir> -DFOLDERS=a,b -DHEADERS=a/x.h,b/y.h
# A quoted include of a folder not staged is an error: the installed header
# would not compile.
string(REPLACE "," "|" folder_pattern "${FOLDERS}")
string(REPLACE "," ";" HEADERS "${HEADERS}")
foreach(header IN LISTS HEADERS)
  file(READ "${SOURCE_DIR}/${header}" text)
  string(REGEX REPLACE "#include \"((${folder_pattern})/[^\"]+)\"" "#include <quenby/\\1>"
         text "${text}")
  string(REGEX MATCH "#include \"[^\"]+\"" left "${text}")
  if(left)
    message(FATAL_ERROR "${header}: ${left} names a header that is not installed")
  endif()
  file(WRITE "${OUTPUT_DIR}/quenby/${header}" "${text}")
endforeach()
