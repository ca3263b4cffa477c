/*
 * Turns environment variables into engine settings. Unrecognised or out-of-range values leave the
 * default in place and raise no error. The source and sink defaults depend on the device backend,
 * so they are chosen at run time before the variable is compared.
 */
#include "engine/engine_config.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/audio_device.h"
#include "platform/x_platform.h"

namespace {

// Read at each call through the platform layer: on Windows the C runtime's getenv would miss
// what the host process set after it started (process.env in Node.js).
std::string Variable(const char* name) {
  // Zeroed so that the free below never sees an indeterminate value, even when the lookup fails.
  XStringA value = {};
  std::string text;
  if (XGetEnvironmentUtf8(name, &value) && value.data != nullptr)
    text.assign(value.data, value.length);
  XStringAFree(&value);
  return text;
}

void ReadSource(EngineConfig* config) {
  const std::string source = Variable("VELTRANE_CAPTURE_SOURCE");
  config->source = AudioDeviceIsDefault() ? CaptureSourceKind::kDevice : CaptureSourceKind::kTone;
  // Without an available device, "device" matches no branch and the default chosen above stays.
  if (source == "device" && AudioDeviceAvailable()) {
    config->source = CaptureSourceKind::kDevice;
  } else if (source == "tone") {
    config->source = CaptureSourceKind::kTone;
  } else if (source.rfind("tone:", 0) == 0) {
    config->source = CaptureSourceKind::kTone;
    const double hz = std::strtod(source.c_str() + 5, nullptr);
    // strtod gives 0 for text it cannot parse, so "tone:abc" still plays a tone, at the default
    // 440 Hz.
    if (hz > 0 && hz < 100000) config->tone_hz = hz;
  } else if (source == "silence") {
    config->source = CaptureSourceKind::kSilence;
  } else if (source.rfind("file:", 0) == 0) {
    config->source = CaptureSourceKind::kFile;
    config->file_path = source.substr(5);
  }
}

}  // namespace

EngineConfig ReadEngineConfig() {
  EngineConfig config;
  ReadSource(&config);
  config.realtime = Variable("VELTRANE_PACE") != "fast";
  const std::string buffer_ms = Variable("VELTRANE_BUFFER_MS");
  if (!buffer_ms.empty()) {
    const long ms = std::strtol(buffer_ms.c_str(), nullptr, 10);
    // The check runs on the long, before the narrowing cast; "0" and "2000" both keep 10 ms.
    if (ms >= 1 && ms <= 1000) config.buffer_ms = static_cast<int32_t>(ms);
  }
  const std::string sink = Variable("VELTRANE_RENDER_SINK");
  config.sink = AudioDeviceIsDefault() ? RenderSinkKind::kDevice : RenderSinkKind::kNull;
  if (sink == "null") config.sink = RenderSinkKind::kNull;
  if (sink == "device" && AudioDeviceAvailable()) config.sink = RenderSinkKind::kDevice;
  return config;
}

int32_t ReadEngineThreadLimit() {
  const std::string text = Variable("VELTRANE_MAX_THREADS");
  if (text.empty()) return -1;
  char* end = nullptr;
  const long count = std::strtol(text.c_str(), &end, 10);
  // The whole text must be a number: "4" gives 4, while "4x" gives -1, meaning no limit.
  return *end == '\0' && count >= 0 && count <= INT32_MAX ? static_cast<int32_t>(count) : -1;
}
