// The string buffers XStringA and XStringW.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/x_platform.h"

namespace {

// The marker keeps a null buffer apart from an empty text. Building from the length keeps zero
// elements, which the resize row relies on.
std::string Text(const XStringA& s) { return s.data ? std::string(s.data, s.length) : "<none>"; }

// Every buffer the table leaves behind must keep data[length] == 0 and fit its capacity.
void ExpectWellFormed(const XStringA& s) {
  if (s.data == nullptr) return;
  EXPECT_EQ(s.data[s.length], '\0');
  // Strictly greater, because capacity counts the terminator's place too.
  EXPECT_GT(s.capacity, s.length);
}

// Each row starts from a fresh "Hello world", 11 elements with capacity 11 + 20 = 31, and checks
// the result, the text and the exact capacity, so a needless or missing growth shows.
TEST(StringA, OperationsFromTheTable) {
  struct Case {
    const char* name;
    std::function<uint32_t(XStringA*)> op;  // works on a value made from "Hello world"
    uint32_t result;
    std::string text;
    uint32_t capacity;
  };
  const std::vector<Case> cases = {
      {"init", [](XStringA*) { return 0u; }, 0, "Hello world", 31},
      {"append",
       [](XStringA* s) {
         XStringAAppend(s, "!");
         return s->length;
       },
       12, "Hello world!", 31},
      {"append beyond capacity grows to length + n + 20",
       [](XStringA* s) {
         // 36 elements and a terminator do not fit in 31, so the buffer grows to 11 + 25 + 20 =
         // 56.
         XStringAAppend(s, std::string(25, 'x').c_str());
         return s->length;
       },
       36, "Hello world" + std::string(25, 'x'), 56},
      {"append of its own tail",
       [](XStringA* s) {
         // The source is "world" inside the buffer itself, and the copy starts on the terminator
         // that ends it. The source's length must therefore be known before anything is written.
         XStringAAppend(s, s->data + 6);
         return s->length;
       },
       16, "Hello worldworld", 31},
      {"append of its own text, growing the second time",
       [](XStringA* s) {
         XStringAAppend(s, s->data);
         // The first append fits, with 22 elements in 31. This one needs 44 and grows to 22 + 22 +
         // 20 = 64 while its source lies in the old buffer, which must stay readable until the
         // copy is done.
         XStringAAppend(s, s->data);
         return s->length;
       },
       44, "Hello worldHello worldHello worldHello world", 64},
      {"append null changes nothing",
       [](XStringA* s) {
         XStringAAppend(s, nullptr);
         return s->length;
       },
       11, "Hello world", 31},
      {"find", [](XStringA* s) { return XStringAFind(s, "o", 0); }, 4, "Hello world", 31},
      {"find from start", [](XStringA* s) { return XStringAFind(s, "o", 5); }, 7, "Hello world",
       31},
      {"find missing", [](XStringA* s) { return XStringAFind(s, "xyz", 0); }, X_STRING_NPOS,
       "Hello world", 31},
      {"find with start past the end", [](XStringA* s) { return XStringAFind(s, "", 12); },
       X_STRING_NPOS, "Hello world", 31},
      {"find empty needle", [](XStringA* s) { return XStringAFind(s, "", 3); }, 3, "Hello world",
       31},
      {"erase middle", [](XStringA* s) { return XStringAErase(s, 5, 6); }, 5, "Hello", 31},
      {"erase inner", [](XStringA* s) { return XStringAErase(s, 1, 4); }, 7, "H world", 31},
      {"erase to the end cuts", [](XStringA* s) { return XStringAErase(s, 4, UINT32_MAX); }, 4,
       "Hell", 31},
      {"erase at length does nothing", [](XStringA* s) { return XStringAErase(s, 11, 1); }, 11,
       "Hello world", 31},
      {"erase zero does nothing", [](XStringA* s) { return XStringAErase(s, 0, 0); }, 11,
       "Hello world", 31},
      {"upper-case",
       [](XStringA* s) {
         XStringAUpper(s);
         return s->length;
       },
       11, "HELLO WORLD", 31},
      {"size", [](XStringA* s) { return XStringASize(s); }, 12, "Hello world", 31},
      {"length", [](XStringA* s) { return XStringALength(s); }, 11, "Hello world", 31},
      {"equals",
       [](XStringA* s) { return static_cast<uint32_t>(XStringAEquals(s, "Hello world")); }, 1,
       "Hello world", 31},
      {"equals a prefix",
       [](XStringA* s) { return static_cast<uint32_t>(XStringAEquals(s, "Hello")); }, 0,
       "Hello world", 31},
      {"equals null", [](XStringA* s) { return static_cast<uint32_t>(XStringAEquals(s, nullptr)); },
       0, "Hello world", 31},
      {"resize", [](XStringA* s) { return XStringAResize(s, 3); }, 3, std::string(3, '\0'), 4},
      {"set from UTF-16",
       [](XStringA* s) {
         // Three units become five UTF-8 bytes, as each accented letter takes two. The capacity is
         // 5 + 1, without the 20 spare elements an init adds.
         XStringASetUtf16(s, XW("\u00e9t\u00e9"));
         return s->length;
       },
       5, "\xC3\xA9t\xC3\xA9", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XStringA s = {};
    XStringAInit(&s, "Hello world");
    EXPECT_EQ(c.op(&s), c.result);
    EXPECT_EQ(Text(s), c.text);
    EXPECT_EQ(s.capacity, c.capacity);
    ExpectWellFormed(s);
    XStringAFree(&s);
  }
}

TEST(StringA, InitCopiesOnlyTheGivenElements) {
  // The source ends right after its five bytes: no terminator may be read from it.
  char* source = static_cast<char*>(malloc(5));
  memcpy(source, "abcde", 5);
  XStringA s = {};
  XStringAInitN(&s, source, 5);
  EXPECT_EQ(Text(s), "abcde");
  // 5 + 20, the same spare room as an init from terminated text.
  EXPECT_EQ(s.capacity, 25u);
  free(source);

  XStringA copy = {};
  XStringAInitCopy(&copy, &s);
  EXPECT_TRUE(XStringAEqualsString(&copy, &s));
  XStringAAppend(&copy, "f");
  EXPECT_FALSE(XStringAEqualsString(&copy, &s));
  XStringAFree(&copy);
  XStringAFree(&s);

  XStringA none = {};
  XStringAInit(&none, nullptr);
  EXPECT_EQ(none.data, nullptr);
  EXPECT_EQ(none.capacity, 0u);
  XStringAInitCopy(&copy, &none);
  EXPECT_EQ(copy.data, nullptr);
  // Values without a buffer compare unequal even to each other and to an empty text. An empty
  // needle is not found in them either, though in a real buffer it matches at its start position.
  EXPECT_FALSE(XStringAEqualsString(&none, &copy));
  EXPECT_FALSE(XStringAEquals(&none, ""));
  EXPECT_EQ(XStringAFind(&none, "", 0), X_STRING_NPOS);
  EXPECT_EQ(XStringAErase(&none, 0, 1), 0u);
}

TEST(StringA, AppendStartsABufferForTheEmptyValue) {
  XStringA s = {};
  XStringAAppend(&s, "ab");
  EXPECT_EQ(Text(s), "ab");
  // 0 + 2 + 20: an append to no buffer follows the growth rule with a length of 0.
  EXPECT_EQ(s.capacity, 22u);
  ExpectWellFormed(s);
  // Detaching hands the buffer to the caller, who releases it with free, and leaves s empty with
  // nothing to release.
  char* detached = XStringADetach(&s);
  EXPECT_STREQ(detached, "ab");
  EXPECT_EQ(s.data, nullptr);
  EXPECT_EQ(s.length, 0u);
  free(detached);
}

TEST(StringW, SharesTheOperationsWithUnitsForElements) {
  XStringW s = {};
  XStringWInit(&s, XW("path/to/file"));
  EXPECT_EQ(s.capacity, 32u);
  // The search starts past the slash at 4 and finds the one at 7.
  EXPECT_EQ(XStringWFind(&s, XW("/"), 5), 7u);
  XStringWAppend(&s, XW(".silk"));
  EXPECT_TRUE(XStringWEquals(&s, XW("path/to/file.silk")));
  EXPECT_EQ(XStringWErase(&s, 0, 5), 12u);
  XStringWUpper(&s);
  EXPECT_TRUE(XStringWEquals(&s, XW("TO/FILE.SILK")));
  // Size is in bytes and includes the terminator: (12 + 1) * 2 = 26, where the length stays 12
  // units.
  EXPECT_EQ(XStringWSize(&s), 26u);
  EXPECT_EQ(XStringWLength(&s), 12u);

  XStringA a = {};
  XStringASetW(&a, &s);
  EXPECT_EQ(Text(a), "TO/FILE.SILK");
  XStringW back = {};
  XStringWSetA(&back, &a);
  EXPECT_TRUE(XStringWEqualsString(&back, &s));
  // Conversion allocates an exact fit, 12 + 1.
  EXPECT_EQ(back.capacity, 13u);

  XStringWFree(&back);
  XStringWInitN(&back, XW("xyz"), 2);
  EXPECT_TRUE(XStringWEquals(&back, XW("xy")));
  EXPECT_EQ(XStringWResize(&back, 4), 4u);
  EXPECT_EQ(back.capacity, 5u);
  EXPECT_EQ(back.data[4], 0);
  XWChar* detached = XStringWDetach(&back);
  EXPECT_EQ(back.data, nullptr);
  free(detached);
  XStringAFree(&a);
  XStringWFree(&s);
}

}  // namespace
