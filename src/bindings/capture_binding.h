// The recording family: the object class NodeIAudioCapture and the hidden result class
// behind its GetWaveBuffer promise.
#pragma once

#include <napi.h>

namespace voice {

void RegisterAudioCaptureClass(Napi::Env env, Napi::Object exports);

}  // namespace voice
