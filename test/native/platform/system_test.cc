// Module-relative paths, library loading, the last error and threads.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/common/x_internal.h"
#include "platform/x_platform.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>

#include <climits>
#endif

namespace {

// Runs the platform layer against the real operating system, so the expected values come from the
// system itself or from fixed tables. The thread tests share one pattern: the test fills a
// ThreadProbe on its stack, ProbeRoutine writes its findings there, and the test reads them once
// the thread has ended or has reported. On Windows two more tests let a second thread send to a
// window of the waiting thread; their counters are global, so a test resets what it checks before
// it starts. The environment test sets variables through the system's own calls and reads them
// back through the platform layer.
typedef std::basic_string<XWChar> WString;

#if defined(_WIN32)
const XWChar kSeparator = L'\\';
#else
const XWChar kSeparator = u'/';
#endif

// The test executable's own path, as the system reports it, in UTF-16.
WString ExecutablePath() {
#if defined(_WIN32)
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return WString(buffer, n);
#else
  char buffer[PATH_MAX];
  // readlink writes no terminator, so its return value is the only record of the length and goes
  // to the converter as the byte count.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  XWChar* units;
  uint32_t length;
  XUtf8ToUtf16(buffer, static_cast<uint32_t>(n), &units, &length);
  WString path(units, length);
  // The converter hands over a malloc buffer; path already holds its own copy of the units.
  free(units);
  return path;
#endif
}

TEST(ModuleRelativePath, PlacesTheFileBesideTheTestExecutable) {
  const WString exe = ExecutablePath();
  // The + 1 keeps the separator: for /t/bin/tests, rfind gives 6 and substr(0, 7) is /t/bin/.
  // Without a separator npos + 1 wraps to 0 and the directory part is empty.
  const WString expected = exe.substr(0, exe.rfind(kSeparator) + 1) + XW("libVeltrane.so");
  XWChar out[X_MODULE_PATH_UNITS] = {};
  ASSERT_EQ(XModuleRelativePath(XW("libVeltrane.so"), out, X_MODULE_PATH_UNITS), 1);
  EXPECT_TRUE(WString(out) == expected);
}

TEST(ModuleRelativePath, RefusesAResultThatDoesNotFit) {
  XWChar out[8];
  // A nonzero first unit makes the last check meaningful: the refused call itself must write the
  // empty string. The file name alone has 14 units, so 8 are too few whatever the directory is.
  out[0] = u'x';
  EXPECT_EQ(XModuleRelativePath(XW("libVeltrane.so"), out, 8), 0);
  EXPECT_EQ(out[0], 0);
}

TEST(PlaceBesideModule, JoinsTheDirectoryAndTheFileName) {
  struct Case {
    const char* name;
    const XWChar* module;
    XWChar separator;
    uint32_t capacity;
    int result;
    const XWChar* expected;
  };
  // The last two rows pin the limit: /a/ has 3 units and Veltrane.dll has 12, which with the
  // terminator makes 16. A capacity of 16 succeeds and 15 is refused.
  const Case cases[] = {
      {"windows path", XW("C:\\app\\bin\\addon.node"), u'\\', 512, 1,
       XW("C:\\app\\bin\\Veltrane.dll")},
      {"no separator", XW("addon.node"), u'\\', 512, 1, XW("Veltrane.dll")},
      {"empty module path", XW(""), u'/', 512, 1, XW("Veltrane.dll")},
      {"posix path", XW("/opt/app/addon.node"), u'/', 512, 1, XW("/opt/app/Veltrane.dll")},
      {"root directory", XW("/addon.node"), u'/', 512, 1, XW("/Veltrane.dll")},
      {"other separator is no separator", XW("C:\\app\\addon.node"), u'/', 512, 1,
       XW("Veltrane.dll")},
      {"exact fit", XW("/a/addon.node"), u'/', 16, 1, XW("/a/Veltrane.dll")},
      {"one unit short", XW("/a/addon.node"), u'/', 15, 0, XW("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XWChar out[512];
    const WString module(c.module);
    EXPECT_EQ(XPlaceBesideModule(module.data(), static_cast<uint32_t>(module.size()), c.separator,
                                 XW("Veltrane.dll"), out, c.capacity),
              c.result);
    // A refused case expects the empty string, so out must be terminated on failure too.
    EXPECT_TRUE(WString(out) == c.expected);
  }
}

TEST(PlaceBesideModule, WorksInPlace) {
  XWChar path[64] = XW("/srv/lib/addon.node");
  // 19 is the length of the module path without its terminator. Source and destination are the
  // same buffer, so the directory part must survive while the file name is overwritten.
  EXPECT_EQ(XPlaceBesideModule(path, 19, u'/', XW("x.so"), path, 64), 1);
  EXPECT_TRUE(WString(path) == XW("/srv/lib/x.so"));
}

#if defined(_WIN32)
const XWChar* const kSystemLibrary = XW("kernel32.dll");
const char* const kSystemSymbol = "GetTickCount";
#else
const XWChar* const kSystemLibrary = XW("libm.so.6");
const char* const kSystemSymbol = "cos";
#endif

TEST(Library, LoadsASystemLibraryAndFindsItsSymbol) {
  XHandle module = XLoadLibrary(kSystemLibrary);
  ASSERT_NE(module, nullptr);
  EXPECT_NE(XGetProcAddress(module, kSystemSymbol), nullptr);
  XFreeLibrary(&module);
  EXPECT_EQ(module, nullptr);
  // The first call set the handle to null, and freeing a null handle must do nothing.
  XFreeLibrary(&module);
}

TEST(Library, ReportsAMissingLibraryAndSymbolByTheirErrorCodes) {
  // Clearing the error first proves that the code read below was set by the failing call and is
  // not left over.
  XSetLastError(0);
  EXPECT_EQ(XLoadLibrary(XW("no-such-library-here.bin")), nullptr);
  EXPECT_EQ(XGetLastError(), X_ERROR_MOD_NOT_FOUND);

  XHandle module = XLoadLibrary(kSystemLibrary);
  ASSERT_NE(module, nullptr);
  XSetLastError(0);
  EXPECT_EQ(XGetProcAddress(module, "NoSuchSymbolAnywhere"), nullptr);
  EXPECT_EQ(XGetLastError(), X_ERROR_PROC_NOT_FOUND);
  XFreeLibrary(&module);
}

TEST(LastError, BelongsToTheCallingThread) {
  XSetLastError(126);
  // Starts at 1, which neither thread sets as its error, so a routine that never ran would fail
  // the check for 5.
  std::atomic<uint32_t> seen{1};
  XHandle thread = XCreateThread(
      [](void* context) -> uint32_t {
        XSetLastError(5);
        static_cast<std::atomic<uint32_t>*>(context)->store(XGetLastError());
        return 0;
      },
      &seen, 0, 0);
  XWaitPumpMessages(thread);
  XCloseThread(&thread);
  EXPECT_EQ(seen.load(), 5u);
  EXPECT_EQ(XGetLastError(), 126u);
}

// Shared by a test and its thread. The handles are plain fields and must be set before the routine
// can read them; what the thread writes is atomic. The probe lives on the test's stack, so the
// test may not return before the routine is done with it.
struct ThreadProbe {
  XHandle self = nullptr;
  XHandle gate = nullptr;
  std::atomic<bool> ran{false};
  std::atomic<int> isCurrent{-1};
};

// Sets ran last: whoever sees it true also finds isCurrent filled in, and the routine does not
// touch the probe afterwards.
uint32_t ProbeRoutine(void* context) {
  ThreadProbe* probe = static_cast<ThreadProbe*>(context);
  if (probe->gate != nullptr) XEventWait(probe->gate);
  probe->isCurrent = XIsCurrentThread(probe->self);
  probe->ran = true;
  return 0;
}

TEST(Thread, SuspendedThreadRunsOnlyAfterResume) {
  ThreadProbe probe;
  // The final argument starts the thread suspended. That lets probe.self be assigned before the
  // routine reads it; a thread that ran at once could still find null there.
  probe.self = XCreateThread(ProbeRoutine, &probe, 0, 1);
  ASSERT_NE(probe.self, nullptr);
  // A thread handle can be waited on like an event and is signaled when the thread ends, so a
  // timeout here means it has not finished.
  EXPECT_EQ(XEventWaitMs(probe.self, 20), X_WAIT_TIMEOUT);
  EXPECT_FALSE(probe.ran.load());
  EXPECT_EQ(XResumeThread(probe.self), 1u);
  XWaitPumpMessages(probe.self);
  EXPECT_TRUE(probe.ran.load());
  EXPECT_EQ(probe.isCurrent.load(), 1);
  // The result is the suspend count before the call: 1 for the resume above, 0 now that nothing is
  // suspended.
  EXPECT_EQ(XResumeThread(probe.self), 0u);
  EXPECT_EQ(XIsCurrentThread(probe.self), 0);
  EXPECT_EQ(XIsCurrentThread(nullptr), 0);
  XCloseThread(&probe.self);
  EXPECT_EQ(probe.self, nullptr);
  XCloseThread(&probe.self);
}

TEST(Thread, HighPriorityThreadRuns) {
  ThreadProbe probe;
  XHandle thread = XCreateThread(ProbeRoutine, &probe, 1, 0);
  ASSERT_NE(thread, nullptr);
  XWaitPumpMessages(thread);
  EXPECT_TRUE(probe.ran.load());
  XCloseThread(&thread);
}

TEST(Thread, PumpingWaitReturnsWhenTheThreadEnds) {
  ThreadProbe probe;
  probe.gate = XEventCreate(1, 0);
  XHandle thread = XCreateThread(ProbeRoutine, &probe, 0, 0);
  ASSERT_NE(thread, nullptr);
  // The routine is blocked at the gate, so the thread cannot have ended yet, however the two
  // threads are scheduled.
  EXPECT_EQ(XEventPoll(thread), X_WAIT_TIMEOUT);
  XEventSet(probe.gate);
  XWaitPumpMessages(thread);
  EXPECT_TRUE(probe.ran.load());
  // The pumping wait does not use up the signal; the handle of an ended thread still polls as
  // signaled.
  EXPECT_EQ(XEventPoll(thread), X_WAIT_OBJECT_0);
  XCloseThread(&thread);
  XEventClose(&probe.gate);
  // A null handle must return at once; a wait on it would hang the test.
  XWaitPumpMessages(nullptr);
}

TEST(Thread, ClosingARunningThreadLeavesItRunning) {
  ThreadProbe probe;
  probe.gate = XEventCreate(1, 0);
  XHandle thread = XCreateThread(ProbeRoutine, &probe, 0, 0);
  // The closed gate guarantees that the thread is still running here. Closing gives up only the
  // handle.
  XCloseThread(&thread);
  EXPECT_EQ(thread, nullptr);
  XEventSet(probe.gate);
  while (!probe.ran.load()) XEventWaitMs(probe.gate, 1);
  // With the thread handle gone, ran is the one sign that the routine has passed the gate, so the
  // gate is closed only after the loop has seen it.
  XEventClose(&probe.gate);
}

#if defined(_WIN32)
// A window of the waiting thread, and a thread that sends to it and then ends.
std::atomic<int> g_window_messages{0};

// Runs on the thread that owns the window, while that thread pumps. The 42 returned for WM_APP
// becomes the result of the sender's SendMessageW and ends up in g_answer.
LRESULT CALLBACK CountingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP) {
    ++g_window_messages;
    return 42;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// A message-only window of the calling thread that counts WM_APP.
HWND CountingWindow() {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = CountingWindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"XPlatformPumpTest";
  // The class stays registered after the first test, so a later call fails. The result is ignored
  // because CreateWindowExW only needs the class to exist.
  RegisterClassW(&windowClass);
  return CreateWindowExW(0, L"XPlatformPumpTest", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         windowClass.hInstance, nullptr);
}

std::atomic<LRESULT> g_answer{0};

// A thread that sends WM_APP to the window and ends once the waiting thread has answered.
XHandle SendingThread(HWND window) {
  return XCreateThread(
      [](void* context) -> uint32_t {
        // Blocks until the window's thread handles the message. If that thread waited for this one
        // without pumping, neither would ever go on.
        g_answer = SendMessageW(static_cast<HWND>(context), WM_APP, 0, 0);
        return 0;
      },
      window, 0, 0);
}

TEST(Thread, PumpingWaitDispatchesMessagesSentMeanwhile) {
  g_window_messages = 0;
  g_answer = 0;
  HWND window = CountingWindow();
  ASSERT_NE(window, nullptr);
  XHandle thread = SendingThread(window);
  XWaitPumpMessages(thread);
  XCloseThread(&thread);
  EXPECT_EQ(g_window_messages.load(), 1);
  EXPECT_EQ(g_answer.load(), 42);
  DestroyWindow(window);
}

TEST(Thread, PumpingWaitLeavesAQuitMessageToTheThreadOnce) {
  g_window_messages = 0;
  HWND window = CountingWindow();
  ASSERT_NE(window, nullptr);
  // The quit is pending when the wait starts; the sent message makes the wait pump for sure.
  PostQuitMessage(7);
  XHandle thread = SendingThread(window);
  XWaitPumpMessages(thread);
  XCloseThread(&thread);
  EXPECT_EQ(g_window_messages.load(), 1);
  MSG msg;
  // Pumping may take the quit message from the queue, but afterwards it must be there for the
  // thread's own loop, with its exit code 7 intact.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 7u);
  // A second quit would show that the wait had posted it more than once.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(window);
}
#endif

}  // namespace

namespace {

// Sets or (value null) removes a variable the way the host process does: Node.js changes
// process.env with SetEnvironmentVariableW on Windows and setenv elsewhere.
void HostSetVariable(const char* name, const char* utf8_value) {
#if defined(_WIN32)
  XStringW wide_name = {};
  XStringW wide_value = {};
  XStringWSetUtf8(&wide_name, name);
  if (utf8_value != nullptr) XStringWSetUtf8(&wide_value, utf8_value);
  // A null value deletes the variable, which differs from setting it to an empty text.
  SetEnvironmentVariableW(wide_name.data, utf8_value != nullptr ? wide_value.data : nullptr);
  XStringWFree(&wide_name);
  XStringWFree(&wide_value);
#else
  if (utf8_value != nullptr)
    setenv(name, utf8_value, 1);
  else
    unsetenv(name);
#endif
}

std::string ReadVariable(const char* name, int* found) {
  XStringA value = {};
  *found = XGetEnvironmentUtf8(name, &value);
  // A missing variable and an empty one both give an empty string here; only found tells them
  // apart.
  std::string text = value.data != nullptr ? std::string(value.data, value.length) : std::string();
  XStringAFree(&value);
  return text;
}

}  // namespace

TEST(Environment, ReadsWhatTheHostSetAfterStartupAsUtf8) {
  const char* name = "VOICE_PLATFORM_TEST_VARIABLE";
  int found = -1;
  // Removes a value the process may have inherited, so the first read starts from a known state.
  HostSetVariable(name, nullptr);
  EXPECT_EQ(ReadVariable(name, &found), "");
  EXPECT_EQ(found, 0);

  // The characters take two, three and four bytes in UTF-8, and the last is a surrogate pair in
  // UTF-16, so a conversion through a narrower code page would show.
  const char* value = "file:C:\\录音 ä\\😀.wav";
  HostSetVariable(name, value);
  EXPECT_EQ(ReadVariable(name, &found), value);
  EXPECT_EQ(found, 1);

  // A shorter value after a longer one shows that each read takes the current text and length.
  HostSetVariable(name, "tone");
  EXPECT_EQ(ReadVariable(name, &found), "tone");

  HostSetVariable(name, nullptr);
  EXPECT_EQ(ReadVariable(name, &found), "");
  EXPECT_EQ(found, 0);
}
