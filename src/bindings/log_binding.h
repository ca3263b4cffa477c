// JavaScript control of the logger: the object NodeIAudioLog and the listener wrapper
// NodeIAudioLogListener.
#pragma once

#include <napi.h>

#include "module/js_dispatcher.h"

namespace voice {

void RegisterLogListenerClass(Napi::Env env, Napi::Object exports);
void RegisterLogObject(Napi::Env env, Napi::Object exports);

// At the teardown of `home`'s environment: stops forwarding to the current listener and
// releases it when it belongs there (any environment's when `home` is null).
void ReleaseLogListener(const JsThreadDispatcher* home = nullptr);

}  // namespace voice
