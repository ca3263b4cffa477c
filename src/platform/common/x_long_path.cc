// The extended-length form of long paths for Windows file calls: pure code over the units, so
// that both sides' units can check it.
#include <cstdlib>
#include <cstring>

#include "platform/common/x_internal.h"

namespace {

bool IsSlash(XWChar c) { return c == u'\\' || c == u'/'; }

bool IsDriveLetter(XWChar c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// \\?\ and \\.\ (with either slash) and \??\ are forms the system takes as they stand.
bool HasSystemPrefix(const XWChar* p) {
  if (IsSlash(p[0]) && IsSlash(p[1]) && (p[2] == u'?' || p[2] == u'.') && IsSlash(p[3]))
    return true;
  return p[0] == u'\\' && p[1] == u'?' && p[2] == u'?' && p[3] == u'\\';
}

uint32_t Length(const XWChar* p) {
  uint32_t n = 0;
  while (p[n] != 0) ++n;
  return n;
}

// *out = prefix followed by text[0..length); false when memory runs out.
bool Join(const XWChar* prefix, const XWChar* text, uint32_t length, XStringW* out) {
  const uint32_t prefix_length = Length(prefix);
  const uint64_t total = static_cast<uint64_t>(prefix_length) + length;
  if (total >= UINT32_MAX) return false;
  XWChar* data = static_cast<XWChar*>(malloc((total + 1) * sizeof(XWChar)));
  if (data == nullptr) return false;
  memcpy(data, prefix, prefix_length * sizeof(XWChar));
  memcpy(data + prefix_length, text, length * sizeof(XWChar));
  data[total] = 0;
  out->data = data;
  out->length = static_cast<uint32_t>(total);
  out->capacity = static_cast<uint32_t>(total + 1);
  return true;
}

// The extended-length form of a full path with backslashes, into *out; false when the path is
// no drive or UNC path (or memory runs out).
bool ExtendedLengthForm(const XWChar* full, uint32_t length, XStringW* out) {
  if (length >= 3 && IsDriveLetter(full[0]) && full[1] == u':' && full[2] == u'\\') {
    return Join(XW("\\\\?\\"), full, length, out);
  }
  if (length >= 3 && full[0] == u'\\' && full[1] == u'\\' && full[2] != u'\\') {
    return Join(XW("\\\\?\\UNC\\"), full + 2, length - 2, out);
  }
  return false;
}

}  // namespace

int XLongPathForm(XFullPathResolver resolve, const XWChar* path, XStringW* out) {
  XStringWFree(out);
  if (path == nullptr) return 0;
  XStringW full = {};
  if (!HasSystemPrefix(path) && resolve(path, &full) && full.data != nullptr &&
      full.length >= X_MAX_PATH) {
    for (uint32_t i = 0; i < full.length; ++i) {
      if (full.data[i] == u'/') full.data[i] = u'\\';
    }
    const bool extended = ExtendedLengthForm(full.data, full.length, out);
    XStringWFree(&full);
    if (extended) return 1;
  }
  XStringWFree(&full);
  return Join(XW(""), path, Length(path), out) ? 1 : 0;
}
