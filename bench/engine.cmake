# The engine layer against the bare engine it is built on: first page and memory of views.
find_package(Qt6 REQUIRED COMPONENTS Widgets WebEngineWidgets)
brimlow_add_benchmark(engine_bench SOURCES engine_bench.cpp DEPS cef_engine Qt6::Widgets Qt6::WebEngineWidgets)
target_compile_definitions(engine_bench PRIVATE BRIMLOW_STAGE_DIR="${BRIMLOW_STAGE_DIR}")
