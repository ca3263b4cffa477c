// Binding of the addon's Node-API and libuv imports to the process that loaded it.
#pragma once

#include <node_api.h>

namespace voice {

// Binds every Node-API and libuv function the addon imports to the host process (once per
// process) and must run before any other Node-API call. When the host lacks some of them it
// throws an Error naming them into `env` and returns false, and the caller then makes no
// further Node-API call. On Windows the imports are delay-loaded and bound here to the host's
// own executable, whatever its name; elsewhere the dynamic linker has bound them already.
bool BindToHostProcess(napi_env env /* I */);

}  // namespace voice
