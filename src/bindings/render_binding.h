// The playback family: the object class NodeIAudioRender, the listener wrapper
// NodeIAudioRenderListener, and the hidden result callbacks behind its two promises.
#pragma once

#include <napi.h>

namespace voice {

void RegisterAudioRenderClass(Napi::Env env, Napi::Object exports);
void RegisterAudioRenderListenerClass(Napi::Env env, Napi::Object exports);

}  // namespace voice
