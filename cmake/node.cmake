# Interface target for code that talks to Node-API: headers, version and exception mode.
if(NOT NODE_INCLUDE_DIR OR NOT EXISTS "${NODE_INCLUDE_DIR}/node_api.h")
  message(FATAL_ERROR "NODE_INCLUDE_DIR must point at Node's include folder (got '${NODE_INCLUDE_DIR}')")
endif()
add_library(node_api INTERFACE)
target_include_directories(node_api SYSTEM INTERFACE "${NODE_INCLUDE_DIR}" "${NODE_ADDON_API_DIR}")
# An error thrown while the environment is stopping (a Worker terminated in the middle of a
# call) cannot reach JavaScript: it is dropped, where the C++ exception mode would otherwise throw
# it on out of the callback and end the process.
target_compile_definitions(node_api INTERFACE NAPI_VERSION=8 NAPI_CPP_EXCEPTIONS NODE_ADDON_API_DISABLE_DEPRECATED
                           NODE_API_SWALLOW_UNTHROWABLE_EXCEPTIONS)
