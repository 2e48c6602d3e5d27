# The Javascript binder against the bare engine's runJavaScript and QWebChannel round trips.
find_package(Qt6 REQUIRED COMPONENTS WebEngineCore WebChannel)
brimlow_add_benchmark(javascript_binder_bench SOURCES javascript_binder_bench.cpp
  DEPS cefsetup cef_client cef_engine_test_support Qt6::WebEngineCore Qt6::WebChannel)
set_target_properties(javascript_binder_bench PROPERTIES AUTOMOC ON)
