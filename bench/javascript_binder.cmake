# The Javascript binder and a panehost view (across processes) against the bare engine's runJavaScript
# and QWebChannel round trips.
find_package(Qt6 REQUIRED COMPONENTS WebEngineCore WebChannel)
brimlow_add_benchmark(javascript_binder_bench SOURCES javascript_binder_bench.cpp
  DEPS cefsetup cef_client cef_engine_test_support panehost_typelib platform_testing Qt6::WebEngineCore Qt6::WebChannel)
add_dependencies(javascript_binder_bench panehost)
target_compile_definitions(javascript_binder_bench PRIVATE PANEHOST="$<TARGET_FILE:panehost>")
set_target_properties(javascript_binder_bench PROPERTIES AUTOMOC ON)
