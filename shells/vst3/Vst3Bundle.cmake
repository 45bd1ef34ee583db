# vst3_add_bundle(TARGET NAME <name> SOURCES <src...> [LIBS <lib...>] [EXPORTS <symbol...>]
#                 [OUTPUT_DIR <dir>])
# Builds a plug-in module on vst3_base as the bundle folder
#   <dir>/<name>.vst3/Contents/x86_64-linux/<name>.so      (dir defaults to the build tree's top)
# exporting only the module entry points (GetPluginFactory, ModuleEntry, ModuleExit,
# bundleEntry, bundleExit) and any EXPORTS given, through a linker version script.
# The bundle path is stored in the target property VST3_BUNDLE_DIR.
function(vst3_add_bundle target)
  cmake_parse_arguments(B "" "NAME;OUTPUT_DIR" "SOURCES;LIBS;EXPORTS" ${ARGN})
  if(NOT B_NAME)
    message(FATAL_ERROR "vst3_add_bundle: NAME missing")
  endif()
  if(NOT B_OUTPUT_DIR)
    set(B_OUTPUT_DIR ${PROJECT_BINARY_DIR})
  endif()
  set(bundle ${B_OUTPUT_DIR}/${B_NAME}.vst3)
  set(symbols GetPluginFactory ModuleEntry ModuleExit bundleEntry bundleExit ${B_EXPORTS})
  list(JOIN symbols ";\n    " symbol_lines)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  file(WRITE ${map}.in "{\n  global:\n    ${symbol_lines};\n  local: *;\n};\n")
  configure_file(${map}.in ${map} COPYONLY)

  add_library(${target} MODULE ${B_SOURCES})
  target_link_libraries(${target} PRIVATE vst3_base ${B_LIBS})
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX ".so" OUTPUT_NAME ${B_NAME}
    LIBRARY_OUTPUT_DIRECTORY ${bundle}/Contents/x86_64-linux
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${map}
    VST3_BUNDLE_DIR ${bundle})
  target_link_options(${target} PRIVATE -Wl,--version-script=${map} -Wl,--exclude-libs,ALL)
  if(NOT MERVANE_SANITIZE AND NOT MERVANE_TSAN)
    # Sanitizer runtimes are provided by the loading program, so only plain builds can insist.
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
