// The reference engine's render object.
#ifndef VOICE_ENGINE_ENGINE_RENDER_H_
#define VOICE_ENGINE_ENGINE_RENDER_H_

#include "com_object.h"

// Creates a render object with one reference, configured from the environment.
// Its last Release waits for the render thread, so it must not come from
// inside a receiver call.
IEngineRender* CreateEngineRender();

#endif  // VOICE_ENGINE_ENGINE_RENDER_H_
