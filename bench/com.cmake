# An empty cross-process COM call against a plain socket ping-pong of the same sizes.
brimlow_add_benchmark(com_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/com_bench.cpp
  DEPS platform_com_test_service)
add_dependencies(com_bench com_test_server)
target_compile_definitions(com_bench PRIVATE TEST_SERVER="$<TARGET_FILE:com_test_server>")
