brimlow_add_benchmark(signals_bench SOURCES signals_bench.cpp DEPS signals Boost::headers)
