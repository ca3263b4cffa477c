// The reference engine's render object.
#pragma once

#include "engine/com_object.h"

// Creates a render object with one reference, configured from the environment.
// Its last Release waits for the render thread, so it must not come from
// inside a receiver call. Null when its render thread cannot be made.
IEngineRender* CreateEngineRender();
