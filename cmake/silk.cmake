# Static SILK codec library compiled from the SDK's C sources (encoder and decoder).
file(GLOB SILK_SOURCES CONFIGURE_DEPENDS "${SILK_SDK_DIR}/src/*.c")
if(NOT SILK_SOURCES)
  message(FATAL_ERROR "SILK SDK sources not found under ${SILK_SDK_DIR}/src")
endif()
add_library(silk STATIC ${SILK_SOURCES})
target_include_directories(silk PUBLIC "${SILK_SDK_DIR}/interface" PRIVATE "${SILK_SDK_DIR}/src")
set_target_properties(silk PROPERTIES POSITION_INDEPENDENT_CODE ON C_STANDARD 99)
# Third-party code: keep its warnings out of our build output.
target_compile_options(silk PRIVATE -w)
