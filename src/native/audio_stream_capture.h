// Stream capture: an engine capture object feeding the stream chunking engine, whose chunk,
// wave and device events go to listeners on the JavaScript thread. Behind NodeIStreamCapture.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "module/js_dispatcher.h"
#include "native/stream_listeners.h"

namespace voice {

class IAudioAddonStreamCapture {
 public:
  virtual ~IAudioAddonStreamCapture() = default;
  virtual bool Init(const std::string& outputDir, /* I */
                    int32_t sampleRate,           /* I */
                    int32_t channel) = 0;         /* I */
  // Each keeps a weak reference only; an empty reference clears the slot.
  virtual void SetChunkListener(
      const std::shared_ptr<IAudioAddonStreamChunkListener>& listener) = 0; /* I */
  virtual void SetWaveListener(
      const std::shared_ptr<IAudioAddonStreamWaveListener>& listener) = 0; /* I */
  virtual void SetDeviceEventListener(
      const std::shared_ptr<IAudioAddonStreamDeviceEventListener>& listener) = 0; /* I */
  virtual void SetChunkInterval(int32_t intervalMs) = 0;                          /* I */
  virtual void SetWaveInterval(int32_t intervalMs) = 0;                           /* I */
  // `filePath` names an extra whole-recording file (empty for none); `fileType` 0 WAV, 1 SILK.
  virtual bool Start(int32_t isInput,             /* I */
                     const std::string& filePath, /* I */
                     int32_t fileType) = 0;       /* I */
  virtual void Stop() = 0;
  virtual void Reset() = 0;
};

// A new stream capture object whose events go to `dispatcher`'s JavaScript thread.
std::shared_ptr<IAudioAddonStreamCapture> CreateAudioStreamCapture(
    JsDispatcherRef dispatcher); /* I */

}  // namespace voice
