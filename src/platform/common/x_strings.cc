// The string buffers XStringA and XStringW: one implementation over the element type.
#include <cstdlib>
#include <cstring>

#include "platform/x_platform.h"

namespace {

// Room added beyond the text when a buffer is made or grown.
constexpr uint32_t kSlack = 20;

// Counts in 64 bits, so callers can check the result against the 32-bit length field before
// narrowing it.
template <class C>
uint64_t TextLength(const C* text) {
  uint64_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// Writes the zero value without freeing anything, so it also suits storage that holds garbage. A
// caller with a live buffer must free it or hand it over first.
template <class S>
void Reset(S* str) {
  str->data = nullptr;
  str->length = 0;
  str->capacity = 0;
}

// Treats str as raw storage: a buffer it already held would be lost, not freed. On null text, an
// oversized length or a failed allocation the value stays all zero. The length is taken as given,
// so zeros inside the text are kept.
template <class S, class C>
void InitFrom(S* str, const C* text, uint64_t length) {
  Reset(str);
  // The sum is 64-bit, so a length near UINT32_MAX is refused here instead of wrapping in the
  // 32-bit capacity.
  if (text == nullptr || length + kSlack > UINT32_MAX) return;
  C* data = static_cast<C*>(malloc((length + kSlack) * sizeof(C)));
  if (data == nullptr) return;
  // Copy only the given elements: the source may end right after them.
  if (length > 0) memcpy(data, text, length * sizeof(C));
  data[length] = 0;
  str->data = data;
  str->length = static_cast<uint32_t>(length);
  str->capacity = static_cast<uint32_t>(length + kSlack);
}

template <class S, class C>
void Init(S* str, const C* text) {
  if (text == nullptr) {
    Reset(str);
    return;
  }
  InitFrom(str, text, TextLength(text));
}

// Copies by the stored length, not up to the first zero, and gives the copy its own buffer with
// fresh slack, whatever capacity the source had.
template <class S>
void InitCopy(S* str, const S* other) {
  if (other == nullptr || other->data == nullptr) {
    Reset(str);
    return;
  }
  InitFrom(str, other->data, other->length);
}

// Leaves the zero value, so a second call does nothing and the value can be filled again.
template <class S>
void Free(S* str) {
  if (str->data == nullptr) return;
  free(str->data);
  Reset(str);
}

// Writes in place while text and terminator fit. With length 5 and capacity 25, 19 more elements
// need exactly 25 and fit; 20 need 26, so a buffer of 5 + 20 + 20 = 45 is made. The zero value has
// capacity 0 and gets its first buffer here, even for empty text.
template <class S, class C>
void Append(S* str, const C* text) {
  if (text == nullptr) return;
  const uint64_t n = TextLength(text);
  const uint64_t needed = str->length + n + 1;
  // The text may lie in the value's own buffer: the old buffer is freed only after the copy.
  C* old = nullptr;
  if (needed > str->capacity) {
    const uint64_t grown = str->length + n + kSlack;
    C* data = grown <= UINT32_MAX ? static_cast<C*>(malloc(grown * sizeof(C))) : nullptr;
    if (data == nullptr) {
      // The text stays; capacity 0 marks the failed growth.
      str->capacity = 0;
      return;
    }
    if (str->data != nullptr) memcpy(data, str->data, str->length * sizeof(C));
    old = str->data;
    str->data = data;
    str->capacity = static_cast<uint32_t>(grown);
  }
  // A value appended to itself in place overlaps: the source's terminator is the first element
  // overwritten. Hence memmove, and n measured beforehand.
  memmove(str->data + str->length, text, (n + 1) * sizeof(C));
  str->length += static_cast<uint32_t>(n);
  free(old);
}

// Gives the index of the first match at or after start: "bc" in "abcabc" from 2 is found at 4. An
// empty needle matches at start itself, even when start equals the length.
template <class S, class C>
uint32_t Find(const S* str, const C* needle, uint32_t start) {
  if (str->data == nullptr || needle == nullptr || start > str->length) return X_STRING_NPOS;
  const uint64_t n = TextLength(needle);
  if (n > str->length) return X_STRING_NPOS;
  for (uint64_t i = start; i + n <= str->length; ++i) {
    if (memcmp(str->data + i, needle, n * sizeof(C)) == 0) return static_cast<uint32_t>(i);
  }
  return X_STRING_NPOS;
}

template <class S, class C>
uint32_t Erase(S* str, uint32_t position, uint32_t count) {
  if (str->data == nullptr || position >= str->length || count == 0) return str->length;
  // The range reaches the end, so a new terminator at position is enough. The cast keeps a count
  // such as UINT32_MAX from wrapping the sum.
  if (static_cast<uint64_t>(position) + count >= str->length) {
    str->data[position] = 0;
    str->length = position;
    return position;
  }
  // For "abcdef" with position 1 and count 2 the tail is 6 - 1 - 2 + 1 = 4 elements, "def" and its
  // terminator, which leaves "adef".
  const uint32_t tail = str->length - position - count + 1;  // terminator included
  memmove(str->data + position, str->data + position + count, tail * sizeof(C));
  str->length -= count;
  return str->length;
}

// Discards the old text, even when the new allocation fails, and makes n zero elements for the
// caller to fill. The length is n at once, whatever gets written. A return of 0 means failure
// unless n was 0.
template <class S, class C>
uint32_t Resize(S* str, uint32_t n) {
  Free(str);
  if (n == UINT32_MAX) return 0;
  C* data = static_cast<C*>(calloc(static_cast<size_t>(n) + 1, sizeof(C)));
  if (data == nullptr) return 0;
  str->data = data;
  str->length = n;
  str->capacity = n + 1;
  return n;
}

// Changes ASCII letters only; bytes of multi-byte UTF-8 sequences fall outside the range and stay
// as they are.
template <class S>
void Upper(S* str) {
  for (uint32_t i = 0; i < str->length; ++i) {
    if (str->data[i] >= 'a' && str->data[i] <= 'z') str->data[i] -= 'a' - 'A';
  }
}

// The buffer passes to the caller, who must release it with free; str becomes the zero value and
// may be reused.
template <class S, class C>
C* Detach(S* str) {
  C* data = str->data;
  Reset(str);
  return data;
}

// A value without a buffer equals nothing, not even null text. A value with a zero inside its
// length never matches, since the text's count stops at its first zero.
template <class S, class C>
int Equals(const S* str, const C* text) {
  if (str->data == nullptr || text == nullptr) return 0;
  return TextLength(text) == str->length && memcmp(str->data, text, str->length * sizeof(C)) == 0;
}

template <class S>
int EqualsString(const S* a, const S* b) {
  if (a->data == nullptr || b->data == nullptr || a->length != b->length) return 0;
  return memcmp(a->data, b->data, a->length * sizeof(a->data[0])) == 0;
}

// Stores a converter's result; no buffer stays the all-zero value.
template <class S, class C>
void Adopt(S* str, C* data, uint32_t length) {
  str->data = data;
  str->length = length;
  str->capacity = data != nullptr ? length + 1 : 0;
}

}  // namespace

void XStringAInit(XStringA* str, const char* text) { Init(str, text); }
void XStringAInitN(XStringA* str, const char* text, uint32_t length) {
  InitFrom(str, text, length);
}
void XStringAInitCopy(XStringA* str, const XStringA* other) { InitCopy(str, other); }
void XStringWInit(XStringW* str, const XWChar* text) { Init(str, text); }
void XStringWInitN(XStringW* str, const XWChar* text, uint32_t length) {
  InitFrom(str, text, length);
}
void XStringWInitCopy(XStringW* str, const XStringW* other) { InitCopy(str, other); }

void XStringWSetUtf8(XStringW* str, const char* utf8) {
  XStringWFree(str);
  if (utf8 == nullptr) return;
  const size_t n = strlen(utf8);
  if (n >= UINT32_MAX) return;
  XWChar* data;
  uint32_t length;
  XUtf8ToUtf16(utf8, static_cast<uint32_t>(n), &data, &length);
  Adopt(str, data, length);
}

// Passes the stored length, so zeros inside the source are converted too. If the conversion fails,
// str ends as the zero value, its old text already freed.
void XStringWSetA(XStringW* str, const XStringA* other) {
  XStringWFree(str);
  if (other->data == nullptr) return;
  XWChar* data;
  uint32_t length;
  XUtf8ToUtf16(other->data, other->length, &data, &length);
  Adopt(str, data, length);
}

void XStringASetUtf16(XStringA* str, const XWChar* utf16) {
  XStringAFree(str);
  if (utf16 == nullptr) return;
  const uint64_t n = TextLength(utf16);
  if (n >= UINT32_MAX) return;
  char* data;
  uint32_t length;
  XUtf16ToUtf8(utf16, static_cast<uint32_t>(n), &data, &length);
  Adopt(str, data, length);
}

void XStringASetW(XStringA* str, const XStringW* other) {
  XStringAFree(str);
  if (other->data == nullptr) return;
  char* data;
  uint32_t length;
  XUtf16ToUtf8(other->data, other->length, &data, &length);
  Adopt(str, data, length);
}

void XStringAAppend(XStringA* str, const char* text) { Append(str, text); }
void XStringWAppend(XStringW* str, const XWChar* text) { Append(str, text); }

uint32_t XStringAFind(const XStringA* str, const char* needle, uint32_t start) {
  return Find(str, needle, start);
}
uint32_t XStringWFind(const XStringW* str, const XWChar* needle, uint32_t start) {
  return Find(str, needle, start);
}

// The element type appears in no parameter of Erase, so it cannot be deduced and must be named;
// Resize and Detach need the same.
uint32_t XStringAErase(XStringA* str, uint32_t position, uint32_t count) {
  return Erase<XStringA, char>(str, position, count);
}
uint32_t XStringWErase(XStringW* str, uint32_t position, uint32_t count) {
  return Erase<XStringW, XWChar>(str, position, count);
}

uint32_t XStringAResize(XStringA* str, uint32_t n) { return Resize<XStringA, char>(str, n); }
uint32_t XStringWResize(XStringW* str, uint32_t n) { return Resize<XStringW, XWChar>(str, n); }

uint32_t XStringALength(const XStringA* str) { return str->length; }
uint32_t XStringWLength(const XStringW* str) { return str->length; }
uint32_t XStringASize(const XStringA* str) { return str->length + 1; }
// Bytes including the terminator, at two per unit: 3 units give 8. A value without a buffer still
// reports 2.
uint32_t XStringWSize(const XStringW* str) { return 2 * str->length + 2; }

void XStringAUpper(XStringA* str) { Upper(str); }
void XStringWUpper(XStringW* str) { Upper(str); }

char* XStringAData(const XStringA* str) { return str->data; }
XWChar* XStringWData(const XStringW* str) { return str->data; }
char* XStringADetach(XStringA* str) { return Detach<XStringA, char>(str); }
XWChar* XStringWDetach(XStringW* str) { return Detach<XStringW, XWChar>(str); }

int XStringAEquals(const XStringA* str, const char* text) { return Equals(str, text); }
int XStringWEquals(const XStringW* str, const XWChar* text) { return Equals(str, text); }
int XStringAEqualsString(const XStringA* a, const XStringA* b) { return EqualsString(a, b); }
int XStringWEqualsString(const XStringW* a, const XStringW* b) { return EqualsString(a, b); }

void XStringAFree(XStringA* str) { Free(str); }
void XStringWFree(XStringW* str) { Free(str); }
