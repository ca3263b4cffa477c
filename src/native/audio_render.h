// Playback of a WAV or SILK file through the engine library on a loop thread of its own,
// behind NodeIAudioRender.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "module/js_dispatcher.h"

namespace voice {

class IAudioAddonRenderListener {
 public:
  virtual ~IAudioAddonRenderListener() = default;
  virtual void OnPlayEnd() = 0;
};

// Answers of the loop thread, delivered on the JavaScript thread.
class IGetCurrentPositionResultCallback {
 public:
  virtual ~IGetCurrentPositionResultCallback() = default;
  virtual void OnResult(int32_t value) = 0; /* I */
};

class IGetDurationResultCallback {
 public:
  virtual ~IGetDurationResultCallback() = default;
  virtual void OnResult(int32_t value) = 0; /* I */
};

class IAudioAddonRender {
 public:
  virtual ~IAudioAddonRender() = default;
  // Holds the listener strongly; an empty reference clears the slot.
  virtual void AddAudioRenderListener(
      const std::shared_ptr<IAudioAddonRenderListener>& listener) = 0; /* I */
  // Clears the slot whatever is passed.
  virtual void RemoveAudioRenderListener(
      const std::shared_ptr<IAudioAddonRenderListener>& listener) = 0; /* I */
  // True when the request was queued for the loop thread. `fileType` 0 is WAV, 1 is SILK.
  virtual bool Init(const std::string& filePath, /* I */
                    int32_t fileType) = 0;       /* I */
  virtual void RenderStart() = 0;
  virtual void RenderPause() = 0;
  virtual void RenderStop() = 0;
  virtual void SetVolume(float volume) = 0;              /* I */
  virtual void SetCurrentPosition(int32_t position) = 0; /* I */
  // Answered later on the JavaScript thread, or dropped unanswered (no loop, no engine object,
  // or still queued at destruction).
  virtual void GetCurrentPosition(
      const std::shared_ptr<IGetCurrentPositionResultCallback>& callback) = 0;               /* I */
  virtual void GetDuration(const std::shared_ptr<IGetDurationResultCallback>& callback) = 0; /* I */
};

// A new playback object whose answers and events go to `dispatcher`'s JavaScript thread.
std::shared_ptr<IAudioAddonRender> CreateAudioRender(JsDispatcherRef dispatcher); /* I */

}  // namespace voice
