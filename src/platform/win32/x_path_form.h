// Win32: the form of a path that the system's file and library calls take.
#pragma once

#include "platform/common/x_internal.h"

// XLongPathForm with the system's own full path (GetFullPathNameW): the extended-length form
// where the full path reaches MAX_PATH, the path as it is otherwise. Returns 1, or 0 when
// memory runs out or the path is null.
int XSystemPathForm(const XWChar* path, /* I */
                    XStringW* out);     /* O */
