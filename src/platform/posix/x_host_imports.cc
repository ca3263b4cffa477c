// POSIX: the dynamic linker binds the addon's imports when it loads the addon.
#include "platform/x_platform.h"

const char* XBindHostImports(intptr_t /* missing_result */) { return ""; }
