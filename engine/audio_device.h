// The device backend: blocking 16-bit PCM streams on the default devices.
// Built over PortAudio when it is available, otherwise a stub without devices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// True when the engine was built with a device backend.
bool AudioDeviceAvailable();

class AudioInputStream {
 public:
  virtual ~AudioInputStream() = default;
  // Blocks until `frames` frames were read; false when the stream failed.
  virtual bool Read(int16_t* samples /* O */, size_t frames /* I */) = 0;
};

class AudioOutputStream {
 public:
  virtual ~AudioOutputStream() = default;
  // Blocks until `frames` frames were queued; false when the stream failed.
  virtual bool Write(const int16_t* samples /* I */, size_t frames /* I */) = 0;
};

// Open the default input or output device; null when it cannot be opened.
std::unique_ptr<AudioInputStream> OpenAudioInput(int32_t sample_rate /* I */, int32_t channels /* I */,
                                                 size_t frames_per_buffer /* I */);
std::unique_ptr<AudioOutputStream> OpenAudioOutput(int32_t sample_rate /* I */,
                                                   int32_t channels /* I */);

