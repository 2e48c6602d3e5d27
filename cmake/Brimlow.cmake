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

# brimlow_add_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A component library; headers are included as "<component>/<file>.h" from the source root.
function(brimlow_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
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
