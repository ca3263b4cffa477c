// UTF-8 <-> UTF-16 converters shared by both sides: pure code over the bytes.
#include <cstdlib>

#include "platform/common/x_internal.h"
#include "platform/x_platform.h"

namespace {

// Length of the sequence that lead byte b starts, or 0 for a byte that cannot lead one.
uint32_t SequenceLength(unsigned char b) {
  if ((b & 0x80) == 0) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 0;
}

// Decodes the sequence of n bytes at s; continuation bytes give their low six bits unchecked.
uint32_t DecodeSequence(const unsigned char* s, uint32_t n) {
  static const unsigned char kLeadMask[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  uint32_t cp = s[0] & kLeadMask[n];
  for (uint32_t i = 1; i < n; ++i) cp = (cp << 6) | (s[i] & 0x3F);
  return cp;
}

bool IsHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The code point that starts at src[i] and the units it takes: a surrogate pair is one code
// point, a surrogate without its partner is U+FFFD.
uint32_t NextCodePoint(const XWChar* src, uint32_t unitCount, uint32_t i, uint32_t* units) {
  const uint32_t u = static_cast<uint16_t>(src[i]);
  *units = 1;
  if (IsHighSurrogate(u) && i + 1 < unitCount) {
    const uint32_t next = static_cast<uint16_t>(src[i + 1]);
    if (IsLowSurrogate(next)) {
      *units = 2;
      return 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00);
    }
  }
  if (IsHighSurrogate(u) || IsLowSurrogate(u)) return 0xFFFD;
  return u;
}

// Bytes that code point cp takes in UTF-8.
uint32_t EncodedLength(uint32_t cp) {
  if (cp <= 0x7F) return 1;
  if (cp <= 0x7FF) return 2;
  if (cp <= 0xFFFF) return 3;
  return 4;
}

}  // namespace

int XUtf8CountUtf16(const char* src, uint32_t byteCount, uint64_t* units) {
  *units = 0;
  if (src == nullptr && byteCount != 0) return 0;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(src);
  for (uint32_t i = 0; i < byteCount;) {
    const uint32_t n = SequenceLength(bytes[i]);
    if (n == 0 || n > byteCount - i) return 0;
    *units += DecodeSequence(bytes + i, n) > 0xFFFF ? 2 : 1;
    i += n;
  }
  return 1;
}

void XUtf8ToUtf16(const char* src, uint32_t byteCount, XWChar** outData, uint32_t* outLength) {
  *outData = nullptr;
  *outLength = 0;
  uint64_t units = 0;
  if (!XUtf8CountUtf16(src, byteCount, &units)) return;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(src);

  XWChar* out = static_cast<XWChar*>(malloc((units + 1) * sizeof(XWChar)));
  if (out == nullptr) return;
  uint32_t k = 0;
  for (uint32_t i = 0; i < byteCount;) {
    const uint32_t n = SequenceLength(bytes[i]);
    const uint32_t cp = DecodeSequence(bytes + i, n);
    if (cp <= 0xFFFF) {
      out[k++] = static_cast<XWChar>(cp);
    } else {
      const uint32_t v = cp - 0x10000;
      out[k++] = static_cast<XWChar>((0xD800 | (v >> 10)) & 0xFFFF);
      out[k++] = static_cast<XWChar>((0xDC00 | (v & 0x3FF)) & 0xFFFF);
    }
    i += n;
  }
  out[k] = 0;
  *outData = out;
  *outLength = k;
}

void XUtf16ToUtf8(const XWChar* src, uint32_t unitCount, char** outData, uint32_t* outLength) {
  *outData = nullptr;
  *outLength = 0;
  if (src == nullptr && unitCount != 0) return;

  uint64_t bytes = 0;
  for (uint32_t i = 0, n = 0; i < unitCount; i += n)
    bytes += EncodedLength(NextCodePoint(src, unitCount, i, &n));
  // The length must stay a 32-bit count with room for the terminator.
  if (bytes >= UINT32_MAX) return;

  unsigned char* out = static_cast<unsigned char*>(malloc(bytes + 1));
  if (out == nullptr) return;
  uint32_t k = 0;
  for (uint32_t i = 0, n = 0; i < unitCount; i += n) {
    const uint32_t cp = NextCodePoint(src, unitCount, i, &n);
    switch (EncodedLength(cp)) {
      case 1:
        out[k++] = static_cast<unsigned char>(cp);
        break;
      case 2:
        out[k++] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        out[k++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        break;
      case 3:
        out[k++] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        out[k++] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[k++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        break;
      default:
        out[k++] = static_cast<unsigned char>(0xF0 | (cp >> 18));
        out[k++] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
        out[k++] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[k++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        break;
    }
  }
  out[k] = 0;
  *outData = reinterpret_cast<char*>(out);
  *outLength = k;
}
