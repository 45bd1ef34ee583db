# Fails unless the dynamic symbols the library defines are exactly CreateSynth and DestroySynth.
execute_process(COMMAND nm -D --defined-only ${LIBRARY} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
# Each line is "address type name": keep the names.
string(REGEX REPLACE "[0-9a-fA-F]+ [A-Za-z] " "" names "${out}")
string(STRIP "${names}" names)
string(REPLACE "\n" ";" names "${names}")
list(SORT names)
if(NOT names STREQUAL "CreateSynth;DestroySynth")
  message(FATAL_ERROR "dynamic symbols of ${LIBRARY}: '${names}', expected exactly CreateSynth and DestroySynth")
endif()
