// Where the reference engine's captured PCM comes from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/engine_config.h"
#include "engine_contract/engine_interfaces.h"

class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // Fills up to `frames` interleaved frames and returns how many it filled:
  // fewer than asked only at the end of a file, 0 once it has ended, and -1
  // when a device failed.
  virtual int64_t Read(int16_t* out /* O */, size_t frames /* I */) = 0;
  // True when reading blocks at the device's pace, so no pacing is added.
  virtual bool PacedByDevice() const { return false; }
  // True once after the system's default input device has changed.
  virtual bool TakeDefaultDeviceChange() { return false; }
};

// Opens the configured source for the output format; null when it cannot be
// opened (a missing or unreadable file, no device), with the reason in `error`.
std::unique_ptr<CaptureSource> OpenCaptureSource(const EngineConfig& config /* I */,
                                                 int32_t sample_rate /* I */,
                                                 int32_t channels /* I */,
                                                 size_t frames_per_buffer /* I */,
                                                 HRESULT* error /* O */);
