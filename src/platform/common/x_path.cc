// Joining a file name to the directory of the layer's own module.
#include "platform/common/x_internal.h"

int XPlaceBesideModule(const XWChar* modulePath, uint32_t length, XWChar separator,
                       const XWChar* fileName, XWChar* out, uint32_t capacity) {
  uint32_t dirLength = length;
  while (dirLength > 0 && modulePath[dirLength - 1] != separator) --dirLength;

  uint32_t nameLength = 0;
  while (fileName[nameLength] != 0) ++nameLength;

  // A cut name would load some other file: refuse what does not fit.
  if (static_cast<uint64_t>(dirLength) + nameLength + 1 > capacity) {
    if (capacity > 0) out[0] = 0;
    return 0;
  }
  // Forward copies, so out may be modulePath itself.
  for (uint32_t i = 0; i < dirLength; ++i) out[i] = modulePath[i];
  for (uint32_t i = 0; i <= nameLength; ++i) out[dirLength + i] = fileName[i];
  return 1;
}
