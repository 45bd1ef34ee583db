include(${CMAKE_CURRENT_LIST_DIR}/MervaneTestBatches.cmake)

# mervane_glob(VAR DIR...): every .cpp/.c directly inside the given folders.
function(mervane_glob out)
  set(files)
  foreach(dir ${ARGN})
    file(GLOB f CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
    list(APPEND files ${f})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# mervane_add_subdirs(): add every child folder that has a CMakeLists.txt.
function(mervane_add_subdirs)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# mervane_test(NAME SOURCES... [LIBS libs...]): one GoogleTest program, registered with CTest.
function(mervane_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE MERVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" MERVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  mervane_no_debug_info(${name})
  mervane_test_code(${name})
  mervane_test_entries(${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                         PROPERTIES LABELS ${name} ENVIRONMENT "MERVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# mervane_test_program(TARGET): a test program made with add_executable of its own (the
# threaded ones that the ThreadSanitizer tree builds too, and those with their own entries) is
# compiled as every other test program: no debug information in the release tree, and
# mervane_test_code below.
function(mervane_test_program target)
  mervane_no_debug_info(${target})
  mervane_test_code(${target})
endfunction()

# mervane_no_debug_info(TARGET): the target's own code is compiled without debug information in
# the release tree, where nothing reads it (test and benchmark programs: a failing check names
# itself, and the engine libraries they link keep theirs). It is about a fifth of the compile time of a
# test file and most of its object. The sanitizer trees keep their line tables for the reports.
# -DMERVANE_TEST_DEBUG_INFO=ON keeps it, for a debugger.
option(MERVANE_TEST_DEBUG_INFO "Debug information in the release tree's test and benchmark programs" OFF)
function(mervane_no_debug_info target)
  if(NOT MERVANE_TEST_DEBUG_INFO AND NOT MERVANE_SANITIZE AND NOT MERVANE_TSAN AND NOT MERVANE_FUZZ)
    target_compile_options(${target} PRIVATE -g0)
  endif()
endfunction()

# mervane_test_code(TARGET): how a test program's own code is compiled (the engine and the
# support library it links are not affected).
#  - The standard library and GoogleTest headers come precompiled (tests/CMakeLists.txt builds
#    them once, as the target mervane_test_pch): they are about a third of a test file's
#    compile time.
#  - In the AddressSanitizer tree without optimisation: the instrumented code of the many test
#    bodies is the largest part of that tree's build, and every access is still checked (the
#    optimiser only removes checks). The engine keeps the tree's -O1, so the tests run about as fast.
#  - In the AddressSanitizer tree linked as a fixed-address program: CTest starts each test
#    case as a process of its own, and a position-independent program of that size spends
#    about a fifth of its start (0.46 s of processor time) applying 400 000 relocations.
#  - Its files are compiled together, up to 8 in one unit (a unity build): the headers and the
#    templates that the files of one program share are compiled once, not once per file (a
#    third of the time for a program of nine files). A file whose file-local names clash with a
#    neighbour's is listed in MERVANE_TEST_APART (tests/CMakeLists.txt) and compiled on its
#    own. -DMERVANE_TEST_UNITY=OFF compiles every file on its own.
#  - In the release tree without optimisation too (below).
option(MERVANE_TEST_UNITY "Compile the files of a test program together (unity build)" ON)
function(mervane_test_code target)
  if(TARGET mervane_test_pch AND NOT target STREQUAL "mervane_test_pch")
    target_precompile_headers(${target} REUSE_FROM mervane_test_pch)
  endif()
  if(MERVANE_TEST_UNITY AND NOT target STREQUAL "mervane_test_pch")
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # A test fixture in an anonymous namespace is fine in a file of its own, and gcc warns
      # about it only because the unit includes that file.
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    # Marked in this folder for every listed file, so that files added to the program later
    # (target_sources) are covered too.
    set(apart)
    foreach(f ${MERVANE_TEST_APART})
      list(APPEND apart ${PROJECT_SOURCE_DIR}/${f})
    endforeach()
    if(apart)
      set_source_files_properties(${apart} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endif()
  if(MERVANE_SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
    target_link_options(${target} PRIVATE -no-pie)
  elseif(NOT MERVANE_TSAN AND NOT MERVANE_FUZZ)
    # The release tree's test code at -O0: optimisation and code generation were two thirds
    # of a test file's compile time at -O1, and half of that at -O0; the test programs are
    # most of the tree's build. The arithmetic is the same (plain IEEE, no contraction: MervaneFlags.cmake),
    # and what the tests spend their time in, the engine and the support library, keeps its -O2.
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()
