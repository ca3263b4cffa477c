// Win32: the loader reports through the last error code alone.
#include "platform/x_platform.h"

const char* XLoaderMessage() { return nullptr; }
