// Internal to the platform layer: the UTF-16 form of a UTF-8 path for one file call.
#pragma once

#include <cerrno>

#include "platform/x_platform.h"

namespace voice {

// Holds the converted text for the length of one call; frees it at the end.
class XFileText {
 public:
  explicit XFileText(const char* utf8) {
    if (utf8 != nullptr) XStringWSetUtf8(&text_, utf8);
  }
  ~XFileText() { XStringWFree(&text_); }
  XFileText(const XFileText&) = delete;
  XFileText& operator=(const XFileText&) = delete;

  // Invalid UTF-8 converts to nothing, and an empty text names no file either: both set
  // errno ENOENT and return false, as an open of an empty path would.
  bool Usable() const {
    if (text_.data != nullptr && text_.length > 0) return true;
    errno = ENOENT;
    return false;
  }
  const XWChar* data() const { return text_.data; }

 private:
  XStringW text_ = {};
};

}  // namespace voice
