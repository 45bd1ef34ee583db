# Plain IEEE float arithmetic everywhere: several exact figures of the engine
# (tables, curves, pitch factors) depend on it. Never fast-math, never -march=native.
add_compile_options(-ffp-contract=off -fno-fast-math -fno-strict-aliasing)
add_compile_options(-Wall -Wextra -Wno-unused-parameter)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-class-memaccess)
endif()

if(MERVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(MERVANE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(MERVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "MERVANE_FUZZ needs clang")
  endif()
  # fuzz/coverage-ignore.txt names the per-sample render loops that coverage would only slow.
  # It is named relative to the build tree (where the compiler runs), so that the command line
  # is the same in every clone: the compiler cache keys on it, and scripts/build.sh has the
  # cache hash the file's content as well.
  file(RELATIVE_PATH MERVANE_COVERAGE_IGNORE ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR}/fuzz/coverage-ignore.txt)
  add_compile_options(-fsanitize=fuzzer-no-link -fsanitize-coverage-ignorelist=${MERVANE_COVERAGE_IGNORE})
endif()

# Link with lld when the toolchain has it: every test program, tool, benchmark and fuzz target
# holds the whole engine, and lld links them several times faster than the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld MERVANE_HAVE_LLD)
if(MERVANE_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()
