# mervane_engine_unity(TARGET): the engine library's files are compiled together, up to
# MERVANE_ENGINE_UNITY_SIZE files of one folder in one unit (a unity build). The engine's
# headers (the module base, the parameter rows, the GUI toolkit) are most of each file's compile
# time; in a unit they are compiled once for its files. A file whose file-local names or macros
# clash with a neighbour's is listed in MERVANE_ENGINE_APART (engine/CMakeLists.txt) and compiled
# on its own, as are generated files. -DMERVANE_ENGINE_UNITY=OFF compiles every file on its own.
# On in every tree: the release tree passes its render pins and hashes bit for bit with it, and
# the sanitizer trees (which compile the engine a second and a third time) run their suites and
# fuzz targets on the same units.
option(MERVANE_ENGINE_UNITY "Compile the engine's files together, by folder (unity build)" ON)
set(MERVANE_ENGINE_UNITY_SIZE 8 CACHE STRING "Files of one engine folder compiled in one unit")

function(mervane_engine_unity target)
  if(NOT MERVANE_ENGINE_UNITY)
    return()
  endif()
  set(apart)
  foreach(f ${MERVANE_ENGINE_APART})
    list(APPEND apart ${PROJECT_SOURCE_DIR}/${f})
  endforeach()
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(folders)
  foreach(f IN LISTS sources)
    get_filename_component(path ${f} ABSOLUTE BASE_DIR ${dir})
    # Only the engine's own files: generated ones (in the build tree) stay apart.
    string(FIND "${path}" "${PROJECT_SOURCE_DIR}/engine/" in_engine)
    string(FIND "${path}" "${PROJECT_BINARY_DIR}/" in_build)
    if(NOT path MATCHES "\\.(cpp|c)$" OR NOT in_engine EQUAL 0 OR in_build EQUAL 0 OR path IN_LIST apart)
      continue()
    endif()
    get_filename_component(folder ${path} DIRECTORY)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${folder})
    string(MAKE_C_IDENTIFIER "${folder}" key)
    if(NOT DEFINED count_${key})
      set(count_${key} 0)
    endif()
    math(EXPR unit "${count_${key}} / ${MERVANE_ENGINE_UNITY_SIZE}")
    math(EXPR count_${key} "${count_${key}} + 1")
    set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${key}_${unit}")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()
