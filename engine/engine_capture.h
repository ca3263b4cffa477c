// The reference engine's capture object.
#ifndef VOICE_ENGINE_ENGINE_CAPTURE_H_
#define VOICE_ENGINE_ENGINE_CAPTURE_H_

#include "com_object.h"

// Creates a capture object with one reference, configured from the environment.
// Its last Release waits for the capture thread, so it must not come from
// inside a receiver call.
IEngineCapture* CreateEngineCapture();

#endif  // VOICE_ENGINE_ENGINE_CAPTURE_H_
