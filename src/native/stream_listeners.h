// The listeners of a stream capture: what native code calls on the JavaScript thread when a
// chunk file is finished, when a batch of waveform values is ready and when the engine reports
// a device event. The device event listener also serves recordings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace voice {

class IAudioAddonStreamChunkListener {
 public:
  virtual ~IAudioAddonStreamChunkListener() = default;
  // The fields of a finished chunk, in the order of StreamChunkInfo.
  virtual void OnChunkReady(const std::string& path, /* I */
                            int32_t chunk_index,     /* I */
                            int32_t offset,          /* I */
                            int32_t file_size,       /* I */
                            int32_t duration_ms,     /* I */
                            int32_t start_ms,        /* I */
                            int32_t end_ms,          /* I */
                            int32_t is_last) = 0;    /* I */
};

class IAudioAddonStreamWaveListener {
 public:
  virtual ~IAudioAddonStreamWaveListener() = default;
  // One value (0 to 255) per 10 ms of PCM.
  virtual void OnWaveReady(int32_t index,                           /* I */
                           const std::vector<uint8_t>& values) = 0; /* I */
};

class IAudioAddonStreamDeviceEventListener {
 public:
  virtual ~IAudioAddonStreamDeviceEventListener() = default;
  virtual void OnDeviceEvent(int32_t event,         /* I */
                             int32_t is_input) = 0; /* I */
};

}  // namespace voice
