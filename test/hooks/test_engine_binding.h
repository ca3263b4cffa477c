// The test build's driver for the scriptable test engine: JavaScript loads the engine
// library beside the addon (or at a path), scripts it through its control functions, and
// runs the shared engine loading sequence against it.
#pragma once

#include <napi.h>

namespace voice {

// Adds openTestEngine([path]) and probeEngine(tag[, path]) to the hooks object.
void RegisterTestEngineHooks(Napi::Env env, Napi::Object hooks);

}  // namespace voice
