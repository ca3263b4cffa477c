// Loading of the engine library, shared by every native object that drives it.
#pragma once

#include "engine_contract/engine_interfaces.h"
#include "platform/x_platform.h"

// The engine library's file name on this platform.
#if defined(_WIN32)
#define ENGINE_LIBRARY_FILE "Veltrane.dll"
#else
#define ENGINE_LIBRARY_FILE "libVeltrane.so"
#endif

namespace voice {

// Construction steps of the native objects, logged under `tag`: builds the
// engine library's path beside the addon's own module, loads it into `module`,
// looks up DllGetClassObject and takes the class factory into `factory`.
// Stops at the first failure with its ERROR line, leaving what was obtained so
// far; returns true when the factory was obtained.
bool LoadEngineFactory(const char* tag,          /* I */
                       XHandle* module,          /* O */
                       IClassFactory** factory); /* O */

// The same steps for the library at `path` (UTF-16, NUL-terminated).
bool LoadEngineFactoryFrom(const char* tag,          /* I */
                           const XWChar* path,       /* I */
                           XHandle* module,          /* O */
                           IClassFactory** factory); /* O */

// The last construction step of the capture objects: creates a capture object
// into `capture` and logs the failure, or the completed construction.
bool CreateEngineCapture(const char* tag,           /* I */
                         IClassFactory* factory,    /* I */
                         IEngineCapture** capture); /* O */

// Releases the factory and frees the library, each only when present, and
// clears both; engine objects must have been released before.
void ReleaseEngineFactory(XHandle* module,          /* I/O */
                          IClassFactory** factory); /* I/O */

}  // namespace voice
