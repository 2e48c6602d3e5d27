# The message router's round trip against a raw QWebChannel round trip.
find_package(Qt6 REQUIRED COMPONENTS Widgets WebEngineCore WebChannel)
brimlow_add_benchmark(router_bench SOURCES router_bench.cpp
  DEPS cefsetup cef_client cef_engine_test_support Qt6::Widgets Qt6::WebEngineCore Qt6::WebChannel)
set_target_properties(router_bench PROPERTIES AUTOMOC ON)
target_compile_definitions(router_bench PRIVATE BRIMLOW_STAGE_DIR="${BRIMLOW_STAGE_DIR}")
