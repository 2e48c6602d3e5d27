# Records per second through the application log against a bare Boost.Log file sink.
brimlow_add_benchmark(application_log_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/application_log_bench.cpp
  DEPS apputils platform_testing Boost::log)
