// The module's registration, shared by the shipped entry point (addon_entry.cc) and the test
// build's, which adds its hidden export.
#pragma once

#include <napi.h>

#include <cstdint>

namespace voice {

// Publishes the JavaScript surface on `exports`, starts the environment's dispatcher and
// arranges its cleanup. Returns false, having thrown an Error into `env`, when the host process
// lacks part of Node-API or libuv; the caller then makes no further Node-API call.
bool InitModule(Napi::Env env, Napi::Object exports);

// Environments in which the module is registered and not yet torn down.
int32_t EnvironmentCount();

}  // namespace voice
