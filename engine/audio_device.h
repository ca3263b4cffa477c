// The device backend: blocking 16-bit PCM streams on the default devices.
// Built over PortAudio on Linux and WASAPI on Windows, otherwise a stub without
// devices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine_contract/engine_interfaces.h"

// True when the engine was built with a device backend.
bool AudioDeviceAvailable();
// True when recordings and playback use the devices unless the engine's
// variables choose otherwise.
bool AudioDeviceIsDefault();
// The backend's name, "none" without one, for the engine's banner.
const char* AudioDeviceBackendName();

class AudioDeviceStream {
 public:
  virtual ~AudioDeviceStream() = default;
  // True once after the system's default device of the stream's direction has
  // changed; the stream goes on with the device it opened.
  virtual bool TakeDefaultDeviceChange() { return false; }
};

class AudioInputStream : public AudioDeviceStream {
 public:
  // Blocks until `frames` frames were read; false when the stream failed.
  virtual bool Read(int16_t* samples /* O */, size_t frames /* I */) = 0;
};

class AudioOutputStream : public AudioDeviceStream {
 public:
  // Blocks until `frames` frames were queued; false when the stream failed.
  virtual bool Write(const int16_t* samples /* I */, size_t frames /* I */) = 0;
};

// Open the default input or output device in the given format; null when it
// cannot be opened, with the reason in `error`.
std::unique_ptr<AudioInputStream> OpenAudioInput(int32_t sample_rate /* I */,
                                                 int32_t channels /* I */,
                                                 size_t frames_per_buffer /* I */,
                                                 HRESULT* error /* O */);
std::unique_ptr<AudioOutputStream> OpenAudioOutput(int32_t sample_rate /* I */,
                                                   int32_t channels /* I */,
                                                   HRESULT* error /* O */);
