# GoogleTest units run by ctest.
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
include(GoogleTest)

# voice_add_unit_test(<name> SOURCES <files...> LIBS <targets...>)
function(voice_add_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_options(${name} PRIVATE ${VOICE_WARNINGS})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
endfunction()
