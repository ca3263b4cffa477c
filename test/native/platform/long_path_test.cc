// The extended-length form that Windows file calls get for paths of MAX_PATH units or more.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/common/x_internal.h"
#include "platform/x_platform.h"

namespace {

typedef std::basic_string<XWChar> WString;

// A stand-in for the system's full path: drive and UNC paths are full already, anything else
// lies in the current folder g_current_folder. It counts its calls.
WString g_current_folder;
int g_resolved = 0;
bool g_resolver_fails = false;

int FakeFullPath(const XWChar* path, XStringW* full) {
  ++g_resolved;
  if (g_resolver_fails) return 0;
  const WString text(path);
  const bool full_already =
      (text.size() >= 3 && text[1] == u':' && (text[2] == u'\\' || text[2] == u'/')) ||
      text.compare(0, 2, XW("\\\\")) == 0;
  const WString result = full_already ? text : g_current_folder + XW("\\") + text;
  XStringWInit(full, result.c_str());
  return full->data != nullptr;
}

// A path of exactly `length` units that starts with `start`.
WString PathOfLength(const WString& start, size_t length) {
  WString path = start;
  while (path.size() < length) path += (path.size() % 50 == 49) ? u'\\' : u'a';
  path.resize(length);
  return path;
}

WString Form(const WString& path) {
  XStringW out = {};
  EXPECT_EQ(XLongPathForm(FakeFullPath, path.c_str(), &out), 1);
  const WString result = out.data != nullptr ? WString(out.data, out.length) : WString();
  if (out.data != nullptr) {
    EXPECT_EQ(out.data[out.length], 0);
  }
  XStringWFree(&out);
  return result;
}

TEST(LongPathForm, GivesTheExtendedLengthFormFromMaxPathUnitsOn) {
  g_current_folder = XW("C:\\app");
  g_resolver_fails = false;
  const WString p259 = PathOfLength(XW("C:\\rec\\"), 259);
  const WString p260 = PathOfLength(XW("C:\\rec\\"), 260);
  const WString p300 = PathOfLength(XW("D:\\\u58f0\u7eb9\\"), 300);
  const WString forward = PathOfLength(XW("C:/rec/"), 300);
  WString forward_as_full = forward;
  for (XWChar& c : forward_as_full) c = c == u'/' ? u'\\' : c;
  const WString unc = PathOfLength(XW("\\\\server\\share\\"), 300);
  const WString prefixed = PathOfLength(XW("\\\\?\\C:\\rec\\"), 300);
  const WString device = PathOfLength(XW("\\\\.\\pipe\\"), 300);
  const WString short_relative = XW("chunks\\chunk_0000.silk");
  const WString long_relative = PathOfLength(XW("chunks\\"), 260 - 7);
  struct Case {
    const char* name;
    WString path;
    WString form;
  };
  const std::vector<Case> cases = {
      {"259 units stay", p259, p259},
      {"260 units", p260, XW("\\\\?\\") + p260},
      {"300 units with characters outside ASCII", p300, XW("\\\\?\\") + p300},
      {"forward slashes become backslashes", forward, XW("\\\\?\\") + forward_as_full},
      {"UNC", unc, XW("\\\\?\\UNC\\") + unc.substr(2)},
      {"already in the extended-length form", prefixed, prefixed},
      {"a device path", device, device},
      {"relative with a short full form", short_relative, short_relative},
      {"relative with a full form of 260 units", long_relative,
       XW("\\\\?\\C:\\app\\") + long_relative},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Form(c.path) == c.form);
  }
}

TEST(LongPathForm, LeavesAPathAsItIsWhenItCannotBeResolvedOrIsNoDriveOrUncPath) {
  g_resolver_fails = true;
  const WString long_path = PathOfLength(XW("C:\\rec\\"), 300);
  EXPECT_TRUE(Form(long_path) == long_path);
  g_resolver_fails = false;
  // A full form that names neither a drive nor a share.
  const WString odd = PathOfLength(XW("x"), 300);
  g_current_folder = XW("\\\\\\");
  EXPECT_TRUE(Form(odd) == odd);
  // A path in a system form is not even resolved.
  g_resolved = 0;
  const WString prefixed = PathOfLength(XW("\\\\?\\C:\\"), 300);
  EXPECT_TRUE(Form(prefixed) == prefixed);
  EXPECT_EQ(g_resolved, 0);

  XStringW out = {};
  EXPECT_EQ(XLongPathForm(FakeFullPath, nullptr, &out), 0);
  EXPECT_EQ(out.data, nullptr);
}

}  // namespace
