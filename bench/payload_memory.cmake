# Resident memory of a panehost server and its engine processes around huge page and host calls.
brimlow_add_benchmark(payload_memory_bench SOURCES payload_memory_bench.cpp
  DEPS cef_engine_test_support panehost_typelib platform_testing)
add_dependencies(payload_memory_bench panehost)
target_compile_definitions(payload_memory_bench PRIVATE PANEHOST="$<TARGET_FILE:panehost>")
