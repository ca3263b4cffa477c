// Recording to a WAV or SILK file through the engine library, behind NodeIAudioCapture.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "module/js_dispatcher.h"
#include "native/stream_listeners.h"

namespace voice {

// Receives the wave buffer of a recording, one signed value per byte.
class IGetWaveBufferCallback {
 public:
  virtual ~IGetWaveBufferCallback() = default;
  virtual void OnResult(const std::vector<int8_t>& values, /* I */
                        uint32_t size) = 0;                /* I */
};

class IAudioAddonCapture {
 public:
  virtual ~IAudioAddonCapture() = default;
  // `fileType` 0 is WAV, 1 is SILK.
  virtual bool Init(int32_t is_input,            /* I */
                    int32_t sample,              /* I */
                    int32_t channel,             /* I */
                    const std::string& filePath, /* I */
                    int32_t fileType) = 0;       /* I */
  virtual bool CaptureStart() = 0;
  virtual void CaptureStop() = 0;
  // Answers `callback` before returning, or not at all when there is no engine object.
  virtual void GetWaveBuffer(const std::shared_ptr<IGetWaveBufferCallback>& callback) = 0; /* I */
  virtual bool HasMicrophone() = 0;
  // Keeps a weak reference only.
  virtual void SetDeviceEventListener(
      const std::shared_ptr<IAudioAddonStreamDeviceEventListener>& listener) = 0; /* I */
};

// A new recording object whose events go to `dispatcher`'s JavaScript thread. Never fails: an
// engine library that does not load leaves an object whose Init returns false.
std::shared_ptr<IAudioAddonCapture> CreateAudioCapture(JsDispatcherRef dispatcher); /* I */

}  // namespace voice
