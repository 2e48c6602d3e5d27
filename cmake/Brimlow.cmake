# Project-wide compile options and the helpers every component uses.

add_compile_options(-Wall -Wextra -Wpedantic)
if(BRIMLOW_WERROR)
  add_compile_options(-Werror)
endif()

if(BRIMLOW_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(BRIMLOW_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(BRIMLOW_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "BRIMLOW_FUZZ needs clang (configure with CC=clang CXX=clang++)")
  endif()
  # Every library in the fuzz tree carries coverage instrumentation, so fuzzers that link a
  # component get feedback from its code; only the fuzzer programs link libFuzzer itself.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# The tests where the engine's, the main and the COM threads are real run in the optimised tree:
# with this on, the thread and condition checks run there too.
if(BRIMLOW_DCHECK_ALWAYS_ON)
  add_compile_definitions(BRIMLOW_DCHECK_ALWAYS_ON)
endif()

add_compile_definitions(
  BOOST_LOG_DYN_LINK
  BRIMLOW_PRODUCT_NAME="${BRIMLOW_PRODUCT_NAME}"
  BRIMLOW_PRODUCT_VERSION="${PROJECT_VERSION}")

set(BRIMLOW_TEST_LABELS unit gui browser net com fuzz)

# The sanitizer and fuzz trees build only their own test targets: tests of the installed programs
# and packages belong to the main tree alone.
if(BRIMLOW_SANITIZE OR BRIMLOW_TSAN OR BRIMLOW_FUZZ)
  set(BRIMLOW_MAIN_TREE OFF)
else()
  set(BRIMLOW_MAIN_TREE ON)
endif()

# Headers are included as "<component>/<file>.h", yet no target sees the source root itself. Every
# target sees the public headers through a tree of links in the build folder; a library's internal
# headers are links in a tree of its own, which only that library, the tests in its folder and those
# given its internals (brimlow_see_internals) see. An include of another component's internal header
# finds no file.
set(BRIMLOW_PUBLIC_INCLUDE_DIR ${CMAKE_BINARY_DIR}/include/public)
set(BRIMLOW_INTERNAL_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/include/internal)

# Links each header (an absolute path) into `tree` at its place below the source root.
function(brimlow_link_headers tree)
  foreach(header IN LISTS ARGN)
    file(RELATIVE_PATH place ${PROJECT_SOURCE_DIR} ${header})
    get_filename_component(dir ${tree}/${place} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${header} ${tree}/${place} SYMBOLIC)
  endforeach()
endfunction()

# brimlow_add_library(<name> SOURCES ... [INTERNAL_HEADERS ...] [DEPS ...] [PRIVATE_DEPS ...])
# A component library. INTERNAL_HEADERS (relative to the calling folder) are for its own sources
# and tests only.
function(brimlow_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;INTERNAL_HEADERS;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${BRIMLOW_PUBLIC_INCLUDE_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  if(A_INTERNAL_HEADERS)
    list(TRANSFORM A_INTERNAL_HEADERS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    set(tree ${BRIMLOW_INTERNAL_INCLUDE_ROOT}/${name})
    file(REMOVE_RECURSE ${tree})
    brimlow_link_headers(${tree} ${A_INTERNAL_HEADERS})
    target_include_directories(${name} PRIVATE ${tree})
    set_property(TARGET ${name} PROPERTY BRIMLOW_INTERNAL_INCLUDE_DIR ${tree})
    set_property(GLOBAL APPEND PROPERTY BRIMLOW_INTERNAL_HEADERS ${A_INTERNAL_HEADERS})
  endif()
endfunction()

# brimlow_see_internals(<target> <library>): `target` (the library's own test support) includes the
# library's internal headers.
function(brimlow_see_internals target library)
  get_target_property(tree ${library} BRIMLOW_INTERNAL_INCLUDE_DIR)
  if(tree)
    target_include_directories(${target} PRIVATE ${tree})
  endif()
endfunction()

# The public tree: every header below the source root but the internal ones and build trees'.
# Globbed again at each build, so a new header is seen without configuring by hand.
function(brimlow_finish_public_headers)
  get_property(internal GLOBAL PROPERTY BRIMLOW_INTERNAL_HEADERS)
  file(GLOB children LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/*)
  set(headers)
  foreach(child IN LISTS children)
    get_filename_component(base ${child} NAME)
    if(NOT IS_DIRECTORY ${child} OR base MATCHES "^\\." OR EXISTS ${child}/CMakeCache.txt
       OR child STREQUAL CMAKE_BINARY_DIR)
      continue()
    endif()
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${child}/*.h ${child}/*.hpp)
    list(APPEND headers ${found})
  endforeach()
  list(REMOVE_ITEM headers ${internal})
  file(REMOVE_RECURSE ${BRIMLOW_PUBLIC_INCLUDE_DIR})
  brimlow_link_headers(${BRIMLOW_PUBLIC_INCLUDE_DIR} ${headers})
endfunction()

# brimlow_add_test(<name> LABEL <label> SOURCES ... [DEPS ...] [ENVIRONMENT ...] [NO_GTEST_MAIN]
#                  [SERIAL] [THREADED])
# A GoogleTest executable; every case becomes its own CTest test (its own process) carrying LABEL.
# SERIAL: no other test runs beside its cases (for cases that use the whole display's pointer or
# keyboard focus).
# THREADED: a test of a threaded layer, also built (target tsan_tests) and run in the
# ThreadSanitizer tree.
function(brimlow_add_test name)
  cmake_parse_arguments(A "NO_GTEST_MAIN;SERIAL;THREADED" "LABEL;TIMEOUT" "SOURCES;DEPS;ENVIRONMENT" ${ARGN})
  if(NOT A_LABEL IN_LIST BRIMLOW_TEST_LABELS)
    message(FATAL_ERROR "${name}: LABEL must be one of ${BRIMLOW_TEST_LABELS}")
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${BRIMLOW_PUBLIC_INCLUDE_DIR})
  # A component's tests (declared in its folder or its tests/ folder) see its internal headers.
  string(REGEX REPLACE "/tests$" "" folder ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(dep IN LISTS A_DEPS)
    if(TARGET ${dep})
      get_target_property(source ${dep} SOURCE_DIR)
      if(source STREQUAL folder)
        brimlow_see_internals(${name} ${dep})
      endif()
    endif()
  endforeach()
  if(A_NO_GTEST_MAIN)
    target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest)
  else()
    target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main)
  endif()
  set(properties LABELS ${A_LABEL} TIMEOUT ${A_TIMEOUT})
  # An empty value would vanish on the way and shift the pairs after it.
  if(A_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${A_ENVIRONMENT}")
  endif()
  if(A_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
  set_property(GLOBAL APPEND PROPERTY BRIMLOW_${A_LABEL}_TESTS ${name})
  if(A_THREADED)
    set_property(GLOBAL APPEND PROPERTY BRIMLOW_tsan_TESTS ${name})
  endif()
endfunction()

# brimlow_add_program(<name> [COMPONENT <package>] SOURCES ... [DEPS ...]): a program staged into
# <build>/stage/bin and installed with the package's files (not installed without a package).
function(brimlow_add_program name)
  cmake_parse_arguments(A "" "COMPONENT" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${BRIMLOW_STAGE_DIR}/bin)
  if(A_COMPONENT)
    install(TARGETS ${name} RUNTIME DESTINATION bin COMPONENT ${A_COMPONENT})
  endif()
endfunction()

# brimlow_stage_file(<source> <destination relative to the stage root> [<package>]): staged, and
# installed with the package's files when one is named.
function(brimlow_stage_file source destination)
  configure_file(${source} ${BRIMLOW_STAGE_DIR}/${destination} COPYONLY)
  if(ARGC GREATER 2)
    get_filename_component(dir ${destination} DIRECTORY)
    install(FILES ${source} DESTINATION ${dir} COMPONENT ${ARGV2})
  endif()
endfunction()

# brimlow_add_fuzzer(<name> SOURCES ... [DEPS ...] [SECONDS n] [OPTIONS -flag=value ...]): a
# libFuzzer target, built and run (label "fuzz") with OPTIONS only in the clang tree configured
# with BRIMLOW_FUZZ.
function(brimlow_add_fuzzer name)
  cmake_parse_arguments(A "" "SECONDS" "SOURCES;DEPS;OPTIONS" ${ARGN})
  if(NOT BRIMLOW_FUZZ)
    return()
  endif()
  if(NOT A_SECONDS)
    set(A_SECONDS 15)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${name}
    COMMAND ${name} -max_total_time=${A_SECONDS} -timeout=10 ${A_OPTIONS} ${corpus})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT ${A_SECONDS}0)
  set_property(GLOBAL APPEND PROPERTY BRIMLOW_fuzz_TESTS ${name})
endfunction()

# One target per label that builds that label's test programs (used by the sanitizer and fuzz trees),
# and tsan_tests for the tests of the threaded layers.
function(brimlow_finish_aggregate_targets)
  foreach(label IN LISTS BRIMLOW_TEST_LABELS ITEMS tsan)
    get_property(targets GLOBAL PROPERTY BRIMLOW_${label}_TESTS)
    add_custom_target(${label}_tests)
    if(targets)
      add_dependencies(${label}_tests ${targets})
    endif()
  endforeach()
endfunction()
