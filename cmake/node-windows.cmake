# Windows: the addon's Node-API and libuv symbols live in node.exe, so it links an import
# library for node.exe made with dlltool from node-api-headers' .def file plus the libuv
# functions the dispatcher calls.
set(VOICE_NODE_DEF_SOURCE "${NODE_API_HEADERS_DIR}/def/node_api.def")
if(NOT EXISTS "${VOICE_NODE_DEF_SOURCE}")
  message(FATAL_ERROR "NODE_API_HEADERS_DIR must point at the node-api-headers package (no ${VOICE_NODE_DEF_SOURCE})")
endif()
if(NOT VOICE_DLLTOOL)
  set(VOICE_DLLTOOL x86_64-w64-mingw32-dlltool)
endif()
find_program(VOICE_DLLTOOL_PATH NAMES ${VOICE_DLLTOOL} REQUIRED)

set(VOICE_NODE_UV_EXPORTS uv_async_init uv_async_send uv_close uv_unref)
set(VOICE_NODE_DEF "${CMAKE_BINARY_DIR}/node.def")
set(VOICE_NODE_IMPORT_LIB "${CMAKE_BINARY_DIR}/libnode.a")

# The .def file ends without a newline: start the added names on a line of their own.
file(READ "${VOICE_NODE_DEF_SOURCE}" VOICE_NODE_DEF_TEXT)
string(STRIP "${VOICE_NODE_DEF_TEXT}" VOICE_NODE_DEF_TEXT)
list(JOIN VOICE_NODE_UV_EXPORTS "\n" VOICE_NODE_UV_TEXT)
file(CONFIGURE OUTPUT "${VOICE_NODE_DEF}" CONTENT "${VOICE_NODE_DEF_TEXT}\n${VOICE_NODE_UV_TEXT}\n" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VOICE_NODE_DEF_SOURCE}")

add_custom_command(
  OUTPUT "${VOICE_NODE_IMPORT_LIB}"
  COMMAND "${VOICE_DLLTOOL_PATH}" -d "${VOICE_NODE_DEF}" -D node.exe -l "${VOICE_NODE_IMPORT_LIB}"
  DEPENDS "${VOICE_NODE_DEF}"
  COMMENT "Making the node.exe import library"
  VERBATIM)
add_custom_target(node_import_lib DEPENDS "${VOICE_NODE_IMPORT_LIB}")

# Everything that talks to Node-API resolves it from node.exe at load time.
add_library(node_import INTERFACE)
target_link_libraries(node_import INTERFACE "${VOICE_NODE_IMPORT_LIB}")
add_dependencies(node_import node_import_lib)
target_link_libraries(node_api INTERFACE node_import)
