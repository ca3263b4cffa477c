// The stream capture family: the object class NodeIStreamCapture and the listener wrappers
// NodeIStreamChunkListener, NodeIStreamWaveListener and NodeIStreamDeviceEventListener (the
// last one also serves NodeIAudioCapture).
#pragma once

#include <napi.h>

namespace voice {

void RegisterStreamCaptureClass(Napi::Env env, Napi::Object exports);
void RegisterStreamChunkListenerClass(Napi::Env env, Napi::Object exports);
void RegisterStreamWaveListenerClass(Napi::Env env, Napi::Object exports);
void RegisterStreamDeviceEventListenerClass(Napi::Env env, Napi::Object exports);

}  // namespace voice
