# Windows: the addon's Node-API and libuv symbols live in the host's executable, so it links a
# delay-import library for "node.exe" made with dlltool from node-api-headers' .def file plus
# the libuv functions the dispatcher calls. Delay-loaded, the imports are no load-time
# dependency on a file of that name: src/platform/win32/x_host_imports.cc binds them to whatever
# executable loaded the addon, through the MinGW runtime's delay-load helper.
set(VOICE_NODE_DEF_SOURCE "${NODE_API_HEADERS_DIR}/def/node_api.def")
if(NOT EXISTS "${VOICE_NODE_DEF_SOURCE}")
  message(FATAL_ERROR "NODE_API_HEADERS_DIR must point at the node-api-headers package (no ${VOICE_NODE_DEF_SOURCE})")
endif()
if(NOT VOICE_DLLTOOL)
  set(VOICE_DLLTOOL x86_64-w64-mingw32-dlltool)
endif()
find_program(VOICE_DLLTOOL_PATH NAMES ${VOICE_DLLTOOL} REQUIRED)

set(VOICE_NODE_UV_EXPORTS uv_async_init uv_async_send uv_close uv_ref uv_unref)
set(VOICE_NODE_DEF "${CMAKE_BINARY_DIR}/node.def")
set(VOICE_NODE_IMPORT_LIB "${CMAKE_BINARY_DIR}/libnode.a")

# The .def file ends without a newline: start the added names on a line of their own.
file(READ "${VOICE_NODE_DEF_SOURCE}" VOICE_NODE_DEF_TEXT)
string(STRIP "${VOICE_NODE_DEF_TEXT}" VOICE_NODE_DEF_TEXT)
list(JOIN VOICE_NODE_UV_EXPORTS "\n" VOICE_NODE_UV_TEXT)
file(CONFIGURE OUTPUT "${VOICE_NODE_DEF}" CONTENT "${VOICE_NODE_DEF_TEXT}\n${VOICE_NODE_UV_TEXT}\n" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VOICE_NODE_DEF_SOURCE}")

# dlltool names the library's delay-import descriptor after the library's path as given, so it
# runs in the build folder with a bare file name. ld (binutils 2.40) leaves the descriptor out
# of the image's delay-import directory, so the code that binds all imports at once finds it
# by this symbol.
set(VOICE_NODE_DELAY_DESCRIPTOR __DELAY_IMPORT_DESCRIPTOR_libnode_a)
add_custom_command(
  OUTPUT "${VOICE_NODE_IMPORT_LIB}"
  COMMAND "${VOICE_DLLTOOL_PATH}" -d "${VOICE_NODE_DEF}" -D node.exe -y libnode.a
  WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
  DEPENDS "${VOICE_NODE_DEF}"
  COMMENT "Making the node.exe delay-import library"
  VERBATIM)
add_custom_target(node_import_lib DEPENDS "${VOICE_NODE_IMPORT_LIB}")

# Everything that talks to Node-API resolves it from the host on first use.
add_library(node_import INTERFACE)
target_link_libraries(node_import INTERFACE "${VOICE_NODE_IMPORT_LIB}")
add_dependencies(node_import node_import_lib)
target_link_libraries(node_api INTERFACE node_import)
