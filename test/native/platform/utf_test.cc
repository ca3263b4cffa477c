// UTF-8 <-> UTF-16 conversion as the chunk files' paths and the library paths use it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/x_platform.h"

namespace {

// Drives both converters from tables of raw bytes and 16-bit units, then the string type built on
// them. The two directions treat bad input differently: UTF-8 with an invalid lead byte or a cut
// sequence fails as a whole with null and length 0, while a lone surrogate in UTF-16 is replaced
// and the rest converted. Results are counted and also terminated, and the caller frees them.
struct Utf8Case {
  const char* name;
  std::vector<unsigned char> bytes;
  bool ok;
  std::vector<uint16_t> units;
};

// Brings the platform's character type to uint16_t, so one table serves every platform and a
// failed comparison prints numbers.
std::vector<uint16_t> Units(const XWChar* data, uint32_t length) {
  std::vector<uint16_t> units;
  for (uint32_t i = 0; i < length; ++i) units.push_back(static_cast<uint16_t>(data[i]));
  return units;
}

TEST(Utf8ToUtf16, ConvertsEachCaseOfTheTable) {
  // The accepted odd forms follow from plain bit arithmetic. C3 29 gives 3 << 6 | 29 hex, which is
  // E9. F7 BF BF BF gives 1FFFFF; less 10000 that is 1EFFFF, whose upper part 7BF plus D800 makes
  // DFBF and whose lower ten bits plus DC00 make DFFF.
  const std::vector<Utf8Case> cases = {
      {"ascii", {0x61, 0x62, 0x63}, true, {0x61, 0x62, 0x63}},
      {"empty input", {}, true, {}},
      {"two bytes", {0xC3, 0xA9}, true, {0xE9}},
      {"three bytes", {0xE4, 0xB8, 0xAD}, true, {0x4E2D}},
      {"four bytes", {0xF0, 0x9F, 0x98, 0x80}, true, {0xD83D, 0xDE00}},
      {"mixed",
       {0x41, 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80, 0x5A},
       true,
       {0x41, 0xE9, 0xD83D, 0xDE00, 0x5A}},
      {"continuation bytes taken unchecked", {0xC3, 0x29}, true, {0xE9}},
      {"overlong form accepted", {0xC0, 0xAF}, true, {0x2F}},
      {"encoded surrogate accepted", {0xED, 0xA0, 0xBD}, true, {0xD83D}},
      {"above U+10FFFF cut to 16 bits", {0xF7, 0xBF, 0xBF, 0xBF}, true, {0xDFBF, 0xDFFF}},
      {"lead 0x80", {0x61, 0x80, 0x62}, false, {}},
      {"lead 0xBF", {0xBF}, false, {}},
      {"lead 0xF8", {0x61, 0xF8, 0x80, 0x80, 0x80, 0x80}, false, {}},
      {"lead 0xFF after valid text", {0xE4, 0xB8, 0xAD, 0xFF}, false, {}},
      {"cut two-byte sequence", {0x61, 0xC3}, false, {}},
      {"cut four-byte sequence", {0xF0, 0x9F, 0x98}, false, {}},
  };
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A heap copy of exactly the given bytes lets the sanitizer catch any read past them.
    unsigned char* src = static_cast<unsigned char*>(malloc(c.bytes.size() + 1));
    std::copy(c.bytes.begin(), c.bytes.end(), src);
    // Neither start value is a valid outcome, so the failing cases prove that the converter writes
    // both outputs.
    XWChar* data = reinterpret_cast<XWChar*>(1);
    uint32_t length = 99;
    XUtf8ToUtf16(reinterpret_cast<const char*>(src), static_cast<uint32_t>(c.bytes.size()), &data,
                 &length);
    if (c.ok) {
      // Holds for empty input as well: success with no text is a buffer with just the terminator,
      // and null is kept for failure.
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(Units(data, length), c.units);
      EXPECT_EQ(data[length], 0);
    } else {
      EXPECT_EQ(data, nullptr);
      EXPECT_EQ(length, 0u);
    }
    free(data);
    free(src);
  }
}

TEST(Utf8ToUtf16, NeverReadsPastTheByteCount) {
  // The count ends inside the sequence; the bytes after it would complete it.
  const char bytes[] = {'a', '\xE4', '\xB8', '\xAD'};
  XWChar* data;
  uint32_t length;
  // Three bytes end after B8, one short of what the lead byte E4 asks for, so the call must fail
  // although the next byte lies in the array.
  XUtf8ToUtf16(bytes, 3, &data, &length);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0u);
  XUtf8ToUtf16(bytes, 1, &data, &length);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(Units(data, length), std::vector<uint16_t>{0x61});
  free(data);
}

TEST(Utf16ToUtf8, JoinsSurrogatePairsAndReplacesLoneSurrogates) {
  struct Case {
    const char* name;
    std::vector<uint16_t> units;
    std::string bytes;
  };
  const std::string kReplacement = "\xEF\xBF\xBD";
  // A pair is joined as 10000 + (3D << 10) + 200 = 1F600 for D83D DE00, giving four bytes. After
  // two high surrogates only the second has a partner, so the first becomes the replacement and
  // the pair stays whole.
  const std::vector<Case> cases = {
      {"ascii", {0x61, 0x62}, "ab"},
      {"empty input", {}, ""},
      {"two bytes", {0xE9}, "\xC3\xA9"},
      {"largest two-byte unit", {0x7FF}, "\xDF\xBF"},
      {"three bytes", {0x4E2D}, "\xE4\xB8\xAD"},
      {"largest unit that is no surrogate", {0xFFFF}, "\xEF\xBF\xBF"},
      {"surrogate pair as one sequence", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {"first and last pair", {0xD800, 0xDC00, 0xDBFF, 0xDFFF}, "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      {"pairs among other text",
       {0x41, 0xD83D, 0xDE00, 0x4E2D, 0xD83D, 0xDE00},
       "A\xF0\x9F\x98\x80\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {"high surrogate at the end", {0x41, 0xD83D}, "A" + kReplacement},
      {"high surrogate in the middle", {0xD83D, 0x41}, kReplacement + "A"},
      {"two high surrogates, then a low one",
       {0xD83D, 0xD83D, 0xDE00},
       kReplacement + "\xF0\x9F\x98\x80"},
      {"low surrogate at the end", {0x41, 0xDC00}, "A" + kReplacement},
      {"low surrogate in the middle", {0xDC00, 0x41}, kReplacement + "A"},
      {"low surrogate before a high one", {0xDE00, 0xD83D}, kReplacement + kReplacement},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<XWChar> src(c.units.begin(), c.units.end());
    char* data;
    uint32_t length;
    // For the empty case src.data() may be null; the result must still be an allocated, terminated
    // buffer.
    XUtf16ToUtf8(src.data(), static_cast<uint32_t>(src.size()), &data, &length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data, length), c.bytes);
    EXPECT_EQ(data[length], '\0');
    free(data);
  }
}

TEST(StringWSetUtf8, HoldsTheConvertedTextOrNothing) {
  XStringW str = {};
  XStringWSetUtf8(&str, "\xC3\xA9t\xC3\xA9");
  ASSERT_NE(str.data, nullptr);
  EXPECT_EQ(Units(str.data, str.length), (std::vector<uint16_t>{0xE9, 0x74, 0xE9}));
  // Three units plus the terminator. The capacity counts UTF-16 units, not the five bytes of the
  // input, and the length leaves the terminator out.
  EXPECT_EQ(str.capacity, 4u);

  // An invalid lead byte anywhere leaves the string empty, the old text freed.
  XStringWSetUtf8(&str, "ok\x80");
  EXPECT_EQ(str.data, nullptr);
  EXPECT_EQ(str.length, 0u);
  EXPECT_EQ(str.capacity, 0u);

  // An append after the failed set must still work from the empty value.
  XStringWAppend(&str, XW(""));
  XStringWAppend(&str, XW("x"));
  EXPECT_TRUE(XStringWEquals(&str, XW("x")));
  XStringWFree(&str);
  // The first free resets the string to empty, so a repeated free has nothing to release.
  XStringWFree(&str);
  EXPECT_EQ(str.data, nullptr);
}

}  // namespace
