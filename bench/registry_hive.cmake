# Loading a 50 MB hive through the registry store against reading its lines into strings.
brimlow_add_benchmark(registry_hive_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_hive_bench.cpp
  DEPS platform platform_testing)
