// JavaScript control of the logger: the object NodeIAudioLog and the listener wrapper
// NodeIAudioLogListener.
#pragma once

#include <napi.h>

#include "module/js_dispatcher.h"

namespace voice {

void RegisterLogListenerClass(Napi::Env env, Napi::Object exports);
void RegisterLogObject(Napi::Env env, Napi::Object exports);

// At the teardown of an environment: stops forwarding and releases the current listener, any
// environment's when `home` is null, else only one that belongs to `home`'s environment.
void ReleaseLogListener(const JsThreadDispatcher* home = nullptr);

}  // namespace voice
