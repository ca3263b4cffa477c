// The stream chunking engine: takes the PCM of a bound engine capture object, cuts it into
// numbered SILK chunk files in one folder and reports each finished chunk and each batch of
// waveform values through plain callbacks.
//
// Calling order: Create; Bindcapture; the three setters; Start; (the capture object
// delivers PCM); Stop; optionally Reset; Start again for a new recording; Destroy.
//
// Threads: PCM is processed on the capture object's thread with the engine lock held, and
// the chunk and wave callbacks run there (or on the thread calling Stop, Reset or Destroy)
// with that lock still held. A callback must only copy and hand off its record: calling any
// StreamCapture_* operation of the same engine from a callback deadlocks.
//
// Lifetime rule for the owner: a capture object given to Bindcapture must stay alive until
// the engine is destroyed or bound to another capture object. Destroy, and a Bindcapture
// with a different capture object, detach the engine's receiver from the previous capture
// object with SetCallBack(null); the contract guarantees that no call reaches the receiver
// once SetCallBack has returned, so no callback can reach a destroyed engine. Bind at most
// one engine to a capture object at a time: destroying an engine detaches whatever receiver
// the capture object holds.
#pragma once

#include <cstdint>

#include "engine_contract/engine_interfaces.h"

struct StreamCaptureConfig {
  int32_t sample_rate;     // PCM rate in Hz, also the encoder's input rate
  int32_t channel;         // channel count; samples are interleaved
  int32_t chunk_interval;  // chunk length in ms; below 1 means one chunk per recording
  int32_t wave_interval;   // waveform batch length in ms; below 1 follows the chunks
  int32_t bitrate;         // SILK target bit rate in bit/s
  int32_t complexity;      // SILK encoder complexity
};

// A finished chunk; every pointer is valid only during the callback.
struct StreamChunkInfo {
  const char* path;      // full path of the chunk file
  int32_t chunk_index;   // from 0 within the recording
  uint32_t offset;       // sum of the sizes of the chunk files closed earlier
  uint32_t file_size;    // size of this chunk file in bytes
  uint32_t duration_ms;  // audio counted into this chunk
  uint32_t start_ms;     // stream time at which the chunk begins
  uint32_t end_ms;       // stream time at which the chunk ends
  int32_t is_last;       // 1 for the chunk reported by Stop
};

// A batch of waveform values, one byte (0 to 255) per 10 ms of PCM.
struct StreamWaveInfo {
  int32_t index;        // chunk index (follow mode) or batch number (own interval)
  const uint8_t* data;  // the engine's buffer, valid only during the callback
  uint32_t wave_count;  // number of values, at least 1
};

typedef void (*StreamChunkCallback)(const StreamChunkInfo* info, /* I */
                                    void* user);                 /* I */
typedef void (*StreamWaveCallback)(const StreamWaveInfo* info,   /* I */
                                   void* user);                  /* I */
typedef void (*StreamDeviceEventCallback)(int32_t event,         /* I */
                                          int32_t is_input,      /* I */
                                          void* user);           /* I */

struct StreamCapture;

// Fills `config` with 16000 Hz, 1 channel, 200 ms chunks, follow mode, 25000 bit/s,
// complexity 2.
void StreamCapture_DefaultConfig(StreamCaptureConfig* config); /* O */

// Returns a new idle engine, or null on a null argument or a failed allocation.
// `output_dir` is UTF-8; one trailing slash or backslash is removed.
StreamCapture* StreamCapture_Create(const char* output_dir,             /* I */
                                    const StreamCaptureConfig* config); /* I */

// The longest `output_dir` in bytes, one trailing separator not counted, for which the path
// of every chunk the engine can write (chunk numbers up to INT32_MAX) fits its path field.
uint32_t StreamCapture_MaxOutputDirBytes(void);

// Attaches the engine's receiver to `capture` and forwards every buffer and device event to
// `forward` when it is not null. Neither object is owned.
HRESULT StreamCapture_Bindcapture(StreamCapture* sc,               /* I/O */
                                  IEngineCapture* capture,         /* I */
                                  IAudioCaptureCallBack* forward); /* I */

// A null callback clears the setting; a null `sc` does nothing.
void StreamCapture_SetChunkCallback(StreamCapture* sc,                        /* I/O */
                                    StreamChunkCallback callback,             /* I */
                                    void* user);                              /* I */
void StreamCapture_SetWaveCallback(StreamCapture* sc,                         /* I/O */
                                   StreamWaveCallback callback,               /* I */
                                   void* user);                               /* I */
void StreamCapture_SetDeviceEventCallback(StreamCapture* sc,                  /* I/O */
                                          StreamDeviceEventCallback callback, /* I */
                                          void* user);                        /* I */

// Begins a recording: S_OK, E_POINTER, or E_FAIL when one already runs.
HRESULT StreamCapture_Start(StreamCapture* sc); /* I/O */
// Ends the recording and reports its last chunk (is_last 1): S_OK or E_POINTER.
HRESULT StreamCapture_Stop(StreamCapture* sc); /* I/O */
// Stops a running recording and frees the encoder: S_OK or E_POINTER.
HRESULT StreamCapture_Reset(StreamCapture* sc); /* I/O */
// Detaches from the bound capture object, stops a running recording and frees the engine.
void StreamCapture_Destroy(StreamCapture* sc); /* I */
