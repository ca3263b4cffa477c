// The UTF-8 and UTF-16 converters against a plain model of their documented rules: the input
// read as UTF-8 and, split into units, as UTF-16. The converters get a buffer of exactly the
// input's size, so a read past its end is an AddressSanitizer report.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/x_platform.h"

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "invariant failed: %s\n", what);
  abort();
}

// The documented decoding, one code point at a time; false when the input fails as a whole.
bool ModelUtf8ToUtf16(const uint8_t* s, size_t n, std::u16string* out) {
  for (size_t i = 0; i < n;) {
    const uint8_t b = s[i];
    size_t len;
    uint32_t cp;
    if (b < 0x80) {
      len = 1, cp = b;
    } else if (b >= 0xC0 && b < 0xE0) {
      len = 2, cp = b & 0x1F;
    } else if (b >= 0xE0 && b < 0xF0) {
      len = 3, cp = b & 0x0F;
    } else if (b >= 0xF0 && b < 0xF8) {
      len = 4, cp = b & 0x07;
    } else {
      return false;
    }
    if (len > n - i) return false;
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    if (cp <= 0xFFFF) {
      out->push_back(static_cast<char16_t>(cp));
    } else {
      const uint32_t v = cp - 0x10000;
      out->push_back(static_cast<char16_t>((0xD800 | (v >> 10)) & 0xFFFF));
      out->push_back(static_cast<char16_t>(0xDC00 | (v & 0x3FF)));
    }
    i += len;
  }
  return true;
}

// Standard UTF-8: a surrogate pair is one code point in four bytes, a lone surrogate U+FFFD.
std::string ModelUtf16ToUtf8(const std::u16string& units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t u = units[i];
    const bool high = u >= 0xD800 && u <= 0xDBFF;
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = 0xFFFD;
    }
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else if (u < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (u >> 12)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (u >> 18)));
      out.push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  return out;
}

// The units with every lone surrogate replaced by U+FFFD: what a round trip gives back.
std::u16string WithLoneSurrogatesReplaced(const std::u16string& units) {
  std::u16string out = units;
  for (size_t i = 0; i < out.size(); ++i) {
    const bool high = out[i] >= 0xD800 && out[i] <= 0xDBFF;
    if (high && i + 1 < out.size() && out[i + 1] >= 0xDC00 && out[i + 1] <= 0xDFFF) {
      ++i;
    } else if (out[i] >= 0xD800 && out[i] <= 0xDFFF) {
      out[i] = 0xFFFD;
    }
  }
  return out;
}

std::u16string ToUtf16(const std::string& bytes) {
  XWChar* data;
  uint32_t length;
  XUtf8ToUtf16(bytes.data(), static_cast<uint32_t>(bytes.size()), &data, &length);
  Check(data != nullptr, "UTF-8 made by the encoder decodes");
  std::u16string out(reinterpret_cast<const char16_t*>(data), length);
  Check(data[length] == 0, "UTF-16 result is NUL-terminated");
  free(data);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX / 2) return 0;
  // The bytes as UTF-8, from a buffer of exactly their size.
  std::vector<uint8_t> bytes(data, data + size);
  XWChar* units = nullptr;
  uint32_t unit_count = 0;
  XUtf8ToUtf16(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(size), &units,
               &unit_count);
  std::u16string expected;
  const bool decodes = ModelUtf8ToUtf16(bytes.data(), size, &expected);
  Check(decodes == (units != nullptr), "UTF-8 succeeds exactly when the model does");
  if (units != nullptr) {
    Check(units[unit_count] == 0, "UTF-16 result is NUL-terminated");
    Check(std::u16string(reinterpret_cast<const char16_t*>(units), unit_count) == expected,
          "UTF-16 result equals the model's");
    free(units);
  } else {
    Check(unit_count == 0, "a failed UTF-8 conversion reports length 0");
  }

  // The bytes as UTF-16 units: encoding and decoding again gives the same units back.
  std::vector<XWChar> wide(size / 2);
  if (!wide.empty()) memcpy(wide.data(), data, wide.size() * sizeof(XWChar));
  char* utf8 = nullptr;
  uint32_t utf8_length = 0;
  XUtf16ToUtf8(wide.data(), static_cast<uint32_t>(wide.size()), &utf8, &utf8_length);
  Check(utf8 != nullptr, "every UTF-16 input encodes");
  Check(utf8[utf8_length] == 0, "UTF-8 result is NUL-terminated");
  const std::u16string input(reinterpret_cast<const char16_t*>(wide.data()), wide.size());
  const std::string encoded(utf8, utf8_length);
  free(utf8);
  Check(encoded == ModelUtf16ToUtf8(input), "UTF-8 result equals the model's");
  Check(ToUtf16(encoded) == WithLoneSurrogatesReplaced(input),
        "UTF-16 to UTF-8 and back gives the same units, lone surrogates as U+FFFD");
  return 0;
}
