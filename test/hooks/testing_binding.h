// The hidden export of the test build: hooks through which tests drive native code.
#pragma once

#include <napi.h>

namespace voice {

// Sets the hooks object on `exports` under Symbol.for("voice-native-addon.testing"),
// non-enumerable, so that the published surface stays as it is.
void RegisterTestingHooks(Napi::Env env, Napi::Object exports);

}  // namespace voice
