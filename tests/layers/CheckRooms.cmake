# Checks the rooms of the core (engine/core/<room>/): the core includes its own headers by bare
# name through every room on its include path, so the build alone cannot keep a lower room
# from including a higher one. This script reads every file of every room and checks
#   - that no file lies in engine/core itself (outside the rooms and exports/),
#   - that no header name exists in two rooms (a bare include would then depend on the order
#     of the include path),
#   - that an include of a core header never runs up the order of the rooms: a room may
#     include its own tier and the tiers below it.
#   -DCORE=<engine/core> -DTIERS=<rooms of one tier, lowest tier first: "a|b,c|d,e">
cmake_minimum_required(VERSION 3.20)
foreach(v CORE TIERS)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "CheckRooms: ${v} not set")
  endif()
endforeach()

set(failures)
string(REPLACE "|" ";" tiers "${TIERS}")
set(rank 0)
set(rooms)
foreach(tier ${tiers})
  string(REPLACE "," ";" members "${tier}")
  foreach(room ${members})
    if(NOT IS_DIRECTORY ${CORE}/${room})
      list(APPEND failures "no such room: ${CORE}/${room}")
    endif()
    set(rank_${room} ${rank})
    list(APPEND rooms ${room})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

# Nothing loose in the core, and no folder the order does not name (exports/ goes into the
# shared library only and is not a room).
file(GLOB entries RELATIVE ${CORE} ${CORE}/*)
foreach(e ${entries})
  if(NOT IS_DIRECTORY ${CORE}/${e})
    list(APPEND failures "a file outside the rooms: engine/core/${e}")
  elseif(NOT e STREQUAL "exports" AND NOT DEFINED rank_${e})
    list(APPEND failures "a folder the room order does not name: engine/core/${e}")
  endif()
endforeach()

# Which room holds each file name.
foreach(room ${rooms})
  file(GLOB_RECURSE files RELATIVE ${CORE}/${room} ${CORE}/${room}/*)
  set(files_${room} ${files})
  foreach(f ${files})
    get_filename_component(name ${f} NAME)
    if(DEFINED home_${name})
      list(APPEND failures "${name} is in two rooms: ${home_${name}} and ${room}")
    endif()
    set(home_${name} ${room})
  endforeach()
endforeach()

set(checked 0)
foreach(room ${rooms})
  foreach(f ${files_${room}})
    file(STRINGS ${CORE}/${room}/${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" inc "${line}")
      get_filename_component(name ${inc} NAME)
      if(NOT DEFINED home_${name})
        continue()  # the interface, the generated tables, or a system header
      endif()
      math(EXPR checked "${checked} + 1")
      set(target ${home_${name}})
      if(rank_${target} GREATER rank_${room})
        list(APPEND failures "runs up the rooms: ${room}/${f} includes ${target}/${name}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(checked EQUAL 0)
  list(APPEND failures "no include of a core header found, so the check proves nothing")
endif()

if(failures)
  string(REPLACE ";" "\n" text "${failures}")
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "${checked} includes of core headers keep the order of the rooms")
