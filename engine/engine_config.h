// The reference engine's settings, read from its environment variables when
// an engine object is created.
//
//   VELTRANE_CAPTURE_SOURCE  device | tone | tone:<hz> | silence | file:<wav path>
//                            (default device where the backend is PortAudio, else tone)
//   VELTRANE_PACE            realtime (default) | fast (buffers back to back)
//   VELTRANE_BUFFER_MS       capture buffer length in ms, 1..1000, default 10
//   VELTRANE_RENDER_SINK     device | null (default device where the backend is
//                            PortAudio, else null)
//   VELTRANE_MAX_THREADS     most capture and playback threads alive at once, 0 or more
//                            (default no limit), read whenever one is to start; a call that
//                            needs one more fails with E_OUTOFMEMORY, as when the system has
//                            no thread left
#pragma once

#include <cstdint>
#include <string>

enum class CaptureSourceKind { kDevice, kTone, kSilence, kFile };
enum class RenderSinkKind { kDevice, kNull };

struct EngineConfig {
  CaptureSourceKind source = CaptureSourceKind::kTone;
  double tone_hz = 440.0;
  std::string file_path;
  bool realtime = true;
  int32_t buffer_ms = 10;
  RenderSinkKind sink = RenderSinkKind::kNull;
};

// Reads the variables; values it does not understand fall back to the defaults.
EngineConfig ReadEngineConfig();

// VELTRANE_MAX_THREADS as it is now; negative when unset or not understood.
int32_t ReadEngineThreadLimit();
