# The engine layer and a panehost host against the bare engine: first page and memory of views.
find_package(Qt6 REQUIRED COMPONENTS Widgets WebEngineWidgets)
brimlow_add_benchmark(engine_bench SOURCES engine_bench.cpp
  DEPS cef_engine cef_engine_test_support panehost_typelib platform_testing Qt6::Widgets Qt6::WebEngineWidgets)
add_dependencies(engine_bench panehost)
target_compile_definitions(engine_bench PRIVATE BRIMLOW_STAGE_DIR="${BRIMLOW_STAGE_DIR}" PANEHOST="$<TARGET_FILE:panehost>")
