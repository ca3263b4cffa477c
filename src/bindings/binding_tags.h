// The type tag of every native type that JavaScript objects carry. A tag marks the object
// that a constructor attached its native object to, so that fetching a native object of one
// class from an object of another yields nothing. Declared here, in one table, because
// several bindings fetch the same classes (the device event listener serves two families).
#pragma once

#include <node_api.h>

#include "logging/log_listener.h"
#include "native/audio_capture.h"
#include "native/audio_render.h"
#include "native/audio_stream_capture.h"
#include "native/stream_listeners.h"

namespace voice {

template <class T>
struct BindingClass;

#define VOICE_BINDING_TAG(Type, lower, upper)             \
  template <>                                             \
  struct BindingClass<Type> {                             \
    static constexpr napi_type_tag kTag = {lower, upper}; \
  }

VOICE_BINDING_TAG(IAudioAddonCapture, 0x399a2c2239a4322aULL, 0x74faf3cbc9601837ULL);
VOICE_BINDING_TAG(IAudioAddonRender, 0x2dc75c3c85f2f364ULL, 0xc58c940afdaa9c18ULL);
VOICE_BINDING_TAG(IAudioAddonRenderListener, 0x1c33ba197cfef6cbULL, 0x1a121f9aa69e4d11ULL);
VOICE_BINDING_TAG(IAudioAddonStreamCapture, 0x80f4cd4cd6ddfdcdULL, 0xe63d7b7bca6308b3ULL);
VOICE_BINDING_TAG(IAudioAddonStreamChunkListener, 0xc53c08f24399c19eULL, 0xecb11b8e5e5320c3ULL);
VOICE_BINDING_TAG(IAudioAddonStreamWaveListener, 0x234caec1a5158531ULL, 0xe22f445754078963ULL);
VOICE_BINDING_TAG(IAudioAddonStreamDeviceEventListener, 0x6ab2c195630f5064ULL,
                  0x90fd312765b7af08ULL);
VOICE_BINDING_TAG(IAudioAddonLogListener, 0x6c0f1e3a9b2d4c57ULL, 0x8e41a7d2c3b5f609ULL);

#undef VOICE_BINDING_TAG

}  // namespace voice
