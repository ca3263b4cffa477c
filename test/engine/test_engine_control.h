// Control functions of the test engine library.
//
// The test engine speaks the engine contract and adds these plain C exports,
// so a test can script it: load the library, look each function up by name and
// call it. Every function is safe from any thread.
//
// Objects are named by kind and a number that counts from 1 per kind in creation
// order ("Factory#1", "Capture#2", "Render#1"); TestEngine_Reset restarts the
// numbering. Operations are named "<Kind>.<Operation>", for example
// "Capture.Start", "Render.InitFromFile", "Factory.CreateInstance", and the
// export itself is "DllGetClassObject".
//
// Journal: one line per call received, "<Kind>#<n>.<Operation>(<arguments>)",
// with strings in double quotes and floats printed with %g, for example
//   DllGetClassObject(Engine, IClassFactory)
//   Factory#1.CreateInstance(null, IEngineCapture)
//   Capture#1.SetOutputFormat(16000, 1)
//   Capture#1.SetOutPutFile("/tmp/a.wav", 1)
//   Capture#1.SetCallBack(receiver)        or SetCallBack(null)
//   Render#1.SetVolume(0.5)
// AddRef and Release are journaled too, with the count after the call:
//   Capture#1.AddRef() -> 2
//
// Events pushed by a test run on the target object's own delivery thread, in
// the order they were pushed; TestEngine_Flush waits until every pushed event
// has been delivered. A capture object has one receiver slot, which
// AttachCallBack and SetCallBack both fill (null empties it); once either has
// returned, the receiver it replaced is never called again.
//
// The addon's test build reaches these functions by loading the engine library
// beside it (the loader hands back the instance its native objects use) and
// looking each one up by name.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum TestEngineKind {
  kTestEngineFactory = 0,
  kTestEngineCapture = 1,
  kTestEngineRender = 2,
};

// Clears the journal, the chosen results, the scripted values and the holds
// (releasing held calls), and restarts the object numbering. Objects still alive keep working.
typedef void (*TestEngine_ResetFn)(void);

// From now on the operation `op` returns `hr` without doing its work (out
// values are cleared). Applies to every object until cleared.
typedef void (*TestEngine_SetResultFn)(const char* op /* I */, int32_t hr /* I */);
// The same for the next `times` calls of `op` only (1 or more); then it works
// normally again.
typedef void (*TestEngine_SetResultTimesFn)(const char* op /* I */, int32_t hr /* I */,
                                            int32_t times /* I */);
// The operation `op` works normally again.
typedef void (*TestEngine_ClearResultFn)(const char* op /* I */);

// Copies the journal, lines ending in '\n', into `buffer` (NUL-terminated, cut
// to `size`); returns the full length without the terminator.
typedef uint32_t (*TestEngine_JournalFn)(char* buffer /* O */, uint32_t size /* I */);
typedef void (*TestEngine_ClearJournalFn)(void);

// Number of objects of `kind` alive now (created and not yet fully released).
typedef int32_t (*TestEngine_LiveObjectsFn)(int32_t kind /* I */);
// Number of the newest live object of `kind`, or 0 when none is alive.
typedef int32_t (*TestEngine_LatestObjectFn)(int32_t kind /* I */);

// Delivers a copy of `size` bytes as one AudioCaptureData(data, size, a, b)
// call from capture object `id`. Returns 0, or -1 when no such object is alive.
typedef int32_t (*TestEngine_PushPcmFn)(int32_t id /* I */, const uint8_t* data /* I */,
                                        uint32_t size /* I */, int64_t a /* I */,
                                        int32_t b /* I */);
// Delivers AudioDeviceEvent(event, is_input) from capture object `id`.
typedef int32_t (*TestEngine_PushDeviceEventFn)(int32_t id /* I */, int32_t event /* I */,
                                                int32_t is_input /* I */);
// Delivers OnPlayEnd() from render object `id`.
typedef int32_t (*TestEngine_PushPlayEndFn)(int32_t id /* I */);
// Delivers OnRenderEvent(value) from render object `id`.
typedef int32_t (*TestEngine_PushRenderEventFn)(int32_t id /* I */, uint32_t value /* I */);
// Waits until every event pushed so far has been delivered.
typedef void (*TestEngine_FlushFn)(void);

// What GetWaveBuffer hands out: a copy of `size` bytes, or a null pointer with
// length `size` when `data` is null. Until set, it gives null and 0.
typedef void (*TestEngine_SetWaveBufferFn)(const uint8_t* data /* I */, uint32_t size /* I */);
// Values that GetCurrentPosition and GetDuration write. Until set (or after a
// reset) they leave the caller's variable unchanged.
typedef void (*TestEngine_SetPositionFn)(int32_t position_ms /* I */);
typedef void (*TestEngine_SetDurationFn)(int32_t duration_ms /* I */);

// Holds every call of `op` ("Render.Start") once it has been journaled: the
// calling thread waits inside the operation until TestEngine_Release(op) or
// TestEngine_Reset. Lets a test keep a caller busy at a known point.
typedef void (*TestEngine_HoldFn)(const char* op /* I */);
// Waits up to `timeout_ms` until at least one call of `op` is being held;
// returns how many are held now (0 when none came in time).
typedef int32_t (*TestEngine_WaitHeldFn)(const char* op /* I */, uint32_t timeout_ms /* I */);
// Stops holding `op` and lets the held calls go on.
typedef void (*TestEngine_ReleaseFn)(const char* op /* I */);

#ifdef __cplusplus
}
#endif
