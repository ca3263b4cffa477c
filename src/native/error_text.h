// Texts for error codes, printed beside them in log messages.
#pragma once

#include <cstdint>

namespace voice {

// The symbolic name of a well-known HRESULT, or "UNKNOWN". The result is a
// constant string; the function never fails and allocates nothing.
const char* HResultName(int32_t hr /* I */);

// Describes the calling thread's last system error, for use right after a
// failed library load or symbol lookup. The text lives in a buffer of the
// calling thread and stays valid until that thread calls this again.
//
// The text is "GetLastError()=%lu (0x%08lX)": the platform layer's last error
// code (XGetLastError) in decimal and in hex. On POSIX, when the dynamic loader
// holds a message for this thread, ", dlerror: <message>" follows (reading the
// message clears it), for example
//   GetLastError()=126 (0x0000007E), dlerror: /opt/app/libVeltrane.so: cannot
//   open shared object file: No such file or directory
// Output longer than 255 bytes is cut.
const char* LastErrorText();

}  // namespace voice
