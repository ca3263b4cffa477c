// POSIX: the dynamic loader's own message.
#include <dlfcn.h>

#include "platform/x_platform.h"

const char* XLoaderMessage() { return dlerror(); }
