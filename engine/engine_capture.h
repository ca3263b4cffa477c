// The reference engine's capture object.
#pragma once

#include "engine/com_object.h"

// Creates a capture object with one reference, configured from the environment.
// Its last Release waits for the capture thread, so it must not come from
// inside a receiver call.
IEngineCapture* CreateEngineCapture();
