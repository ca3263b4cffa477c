# The stream engine's test support (fake capture object, PCM, reference encoder and decoder),
# shared by the units, the benchmarks and the fuzz targets. It needs no test framework.
include_guard(GLOBAL)
add_library(voice_stream_test_support STATIC
  "${PROJECT_SOURCE_DIR}/test/native/stream/stream_test_support.cc")
target_include_directories(voice_stream_test_support PUBLIC "${PROJECT_SOURCE_DIR}")
target_link_libraries(voice_stream_test_support PUBLIC voice_stream)
target_compile_options(voice_stream_test_support PRIVATE ${VOICE_WARNINGS})
