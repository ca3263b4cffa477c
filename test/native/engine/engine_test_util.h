// Helpers for the engine tests: loading engines by path, collecting log
// records, receivers that record what the engine delivers, and temporary folders.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine_contract/engine_interfaces.h"
#include "logging/audio_log.h"
#include "platform/x_platform.h"

namespace engine_test {

// The conversion returns a buffer that is owned here and freed after the copy. The copy goes by
// the returned length, not by a terminator.
inline std::u16string Utf16(const std::string& text) {
  XWChar* data = nullptr;
  uint32_t length = 0;
  XUtf8ToUtf16(text.c_str(), static_cast<uint32_t>(text.size()), &data, &length);
  std::u16string out(data ? reinterpret_cast<const char16_t*>(data) : u"", length);
  std::free(data);
  return out;
}

// Borrows the string's storage: passing a temporary is fine within one call expression, but a
// stored pointer would dangle.
inline const XWChar* AsX(const std::u16string& text) {
  return reinterpret_cast<const XWChar*>(text.c_str());
}

// The full path of a build output given relative to the test executable's
// folder, so the tests find the engines also when run under Wine.
inline std::string BesideTests(std::string relative) {
#if defined(_WIN32)
  std::replace(relative.begin(), relative.end(), '/', '\\');
#endif
  // Zeroed, so the scan below finds a terminator and counts 0 units if nothing was written.
  XWChar path[X_MODULE_PATH_UNITS] = {};
  XModuleRelativePath(AsX(Utf16(relative)), path, X_MODULE_PATH_UNITS);
  uint32_t units = 0;
  while (path[units] != 0) ++units;
  char* text = nullptr;
  uint32_t length = 0;
  XUtf16ToUtf8(path, units, &text, &length);
  std::string out(text ? text : "", length);
  std::free(text);
  return out;
}

inline std::string ReferenceEnginePath() { return BesideTests(REFERENCE_ENGINE_RELPATH); }
inline std::string TestEnginePath() { return BesideTests(TEST_ENGINE_RELPATH); }
inline std::string NoEntryLibraryPath() { return BesideTests(NO_ENTRY_LIBRARY_RELPATH); }

// Waits up to ten seconds for `done`; the limit only keeps a broken test from hanging.
inline bool WaitFor(const std::function<bool()>& done) {
  // A steady clock, so that setting the system time cannot shorten or stretch the wait.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The condition is tested before the limit, so one that already holds returns at once. It runs
  // repeatedly on the calling thread and must do its own locking.
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The test engine's journal (read through its TestEngine_Journal) as lines, without the
// reference counting ones unless asked for.
inline std::vector<std::string> JournalLines(uint32_t (*journal)(char*, uint32_t),
                                             bool with_counts = false) {
  // The first call, without a buffer, asks for the length; the extra byte leaves room for the
  // terminator.
  std::string text(journal(nullptr, 0) + 1, '\0');
  journal(&text[0], static_cast<uint32_t>(text.size()));
  std::vector<std::string> lines;
  size_t start = 0;
  // Only text closed by a newline becomes a line: "A\nB\nC" gives "A" and "B". This also drops the
  // null padding at the end.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    const bool counting =
        line.find(".AddRef(") != std::string::npos || line.find(".Release(") != std::string::npos;
    if (with_counts || !counting) lines.push_back(line);
  }
  return lines;
}

// Collects every log record as "LEVEL [tag] message" while alive.
class LogCapture {
 public:
  // Remembers the level and lowers it to debug, so that the loader's debug records arrive too.
  // Captures must not be nested, since the destructor clears the callback instead of restoring an
  // earlier one.
  LogCapture() : level_(AudioLogGetLevel()) {
    AudioLogSetLevel(AUDIO_LOG_DEBUG);
    AudioLogSetCallback(&LogCapture::Record, this);
  }
  ~LogCapture() {
    // Unregistered first, so no new record is directed to an object that is going away.
    AudioLogSetCallback(nullptr, nullptr);
    AudioLogSetLevel(level_);
  }
  // Returns a copy taken under the lock, as records may come from other threads while a test
  // reads.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }

 private:
  // A static function, because the callback is a plain function pointer; the object comes back
  // through the user pointer given at registration.
  static void Record(AudioLogLevel level, const char* tag, const char*, const char* message,
                     void* self) {
    auto* capture = static_cast<LogCapture*>(self);
    std::lock_guard<std::mutex> guard(capture->lock_);
    capture->lines_.push_back(std::string(AudioLogLevelName(level)) + " [" + tag + "] " + message);
  }

  int32_t level_;
  std::mutex lock_;
  std::vector<std::string> lines_;
};

// An engine library loaded by path, with its class factory.
struct Engine {
  // Stops at the first step that fails and leaves the later members null, so a test checks factory
  // to learn whether everything worked.
  explicit Engine(const std::string& path) {
    module = XLoadLibrary(AsX(Utf16(path)));
    if (module == nullptr) return;
    get_class_object =
        reinterpret_cast<DllGetClassObjectFn>(XGetProcAddress(module, "DllGetClassObject"));
    if (get_class_object == nullptr) return;
    void* object = nullptr;
    if (SUCCEEDED(get_class_object(kClsidEngine, kIidClassFactory, &object))) {
      factory = static_cast<IClassFactory*>(object);
    }
  }
  ~Engine() {
    // The factory's code lives in the library, so its reference goes before the module. Objects
    // from Create must likewise be released before this object ends.
    if (factory) factory->Release();
    XFreeLibrary(&module);
  }
  template <typename T>
  T* Create(REFIID iid) {
    // The caller owns the returned reference. T must be the interface that iid names, because the
    // cast from void* checks nothing.
    void* object = nullptr;
    if (factory == nullptr || FAILED(factory->CreateInstance(nullptr, iid, &object)))
      return nullptr;
    return static_cast<T*>(object);
  }
  template <typename Fn>
  Fn Symbol(const char* name) {
    // Fn must match the exported function's real signature, and the pointer is usable only while
    // the library stays loaded.
    return reinterpret_cast<Fn>(XGetProcAddress(module, name));
  }

  XHandle module = nullptr;
  DllGetClassObjectFn get_class_object = nullptr;
  IClassFactory* factory = nullptr;
};

// Records what a capture object delivers.
class CaptureReceiver : public IAudioCaptureCallBack {
 public:
  // Joins the bytes into one stream and keeps the boundaries apart: deliveries of 320 and 640
  // bytes give sizes {320, 640} and 960 bytes.
  void AudioCaptureData(const uint8_t* data, uint32_t size, int64_t, int32_t) override {
    std::lock_guard<std::mutex> guard(lock_);
    sizes_.push_back(size);
    bytes_.insert(bytes_.end(), data, data + size);
    thread_ = std::this_thread::get_id();
  }
  void AudioDeviceEvent(int32_t event, int32_t is_input) override {
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back({event, is_input});
    thread_ = std::this_thread::get_id();
  }
  std::vector<uint32_t> Sizes() {
    std::lock_guard<std::mutex> guard(lock_);
    return sizes_;
  }
  // Copies everything received so far, so a test can poll it while recording continues.
  std::vector<uint8_t> Bytes() {
    std::lock_guard<std::mutex> guard(lock_);
    return bytes_;
  }
  std::vector<std::pair<int32_t, int32_t>> Events() {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
  }
  std::thread::id Thread() {
    std::lock_guard<std::mutex> guard(lock_);
    return thread_;
  }

 private:
  std::mutex lock_;
  std::vector<uint32_t> sizes_;
  std::vector<uint8_t> bytes_;
  std::vector<std::pair<int32_t, int32_t>> events_;
  // The thread of the latest callback of either kind; until the first one it is the default id,
  // which matches no running thread.
  std::thread::id thread_;
};

// Counts the ends of playback a render object reports.
class RenderReceiver : public IAudioRenderCallBack {
 public:
  // Leaves thread_ alone, so Thread() tells only where the end of playback was reported.
  void OnRenderEvent(uint32_t value) override {
    std::lock_guard<std::mutex> guard(lock_);
    render_events_.push_back(value);
  }
  void OnPlayEnd() override {
    std::lock_guard<std::mutex> guard(lock_);
    ++play_ends_;
    thread_ = std::this_thread::get_id();
  }
  // A count and not a flag, so that an end reported twice shows up.
  int PlayEnds() {
    std::lock_guard<std::mutex> guard(lock_);
    return play_ends_;
  }
  std::vector<uint32_t> RenderEvents() {
    std::lock_guard<std::mutex> guard(lock_);
    return render_events_;
  }
  std::thread::id Thread() {
    std::lock_guard<std::mutex> guard(lock_);
    return thread_;
  }

 private:
  std::mutex lock_;
  int play_ends_ = 0;
  std::vector<uint32_t> render_events_;
  std::thread::id thread_;
};

// A fresh folder under the system's temporary folder, removed with its files.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
      // The random number separates test processes and the counter separates objects within one.
      const auto candidate = base / ("voice_engine_test_" + std::to_string(std::random_device{}()) +
                                     "_" + std::to_string(counter++));
      // Returns false if the folder already exists, and another name is tried. Other errors throw,
      // so the loop cannot spin on an unwritable folder.
      if (std::filesystem::create_directory(candidate)) {
        path_ = candidate.string();
        break;
      }
    }
  }
  ~TempDir() {
    std::error_code ignored;
    // The overload with an error code reports failure without throwing, which a destructor must
    // not do.
    std::filesystem::remove_all(path_, ignored);
  }
  // Only builds the name; nothing is created on disk.
  std::string File(const std::string& name) const {
    return (std::filesystem::path(path_) / name).string();
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A file that cannot be opened gives an empty result, just like an empty file.
inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    // An int, so that the byte 0xFF stays distinct from EOF.
    int c;
    while ((c = std::fgetc(file)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(file);
  }
  return bytes;
}

// Reads little-endian: 44 AC 00 00 gives 0x0000AC44, which is 44100. The caller must make sure
// that at + 3 is inside the vector. The top byte is widened to unsigned first, because shifting it
// as an int could reach the sign bit.
inline uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
// Needs at + 1 inside the vector.
inline uint16_t U16At(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before the change, as setting the variable may invalidate the pointer from getenv.
    // had_ tells a variable that was empty from one that was not set.
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    Set(name, value);
  }
  // Passes null to remove a variable that did not exist before. Objects for the same name must end
  // in reverse order to bring back the first value.
  ~ScopedEnv() { Set(name_.c_str(), had_ ? old_.c_str() : nullptr); }

 private:
  static void Set(const char* name, const char* value) {
#if defined(_WIN32)
    // An empty value makes _putenv_s remove the variable, so null is passed on that way;
    // SetEnvironmentVariableA takes null itself.
    _putenv_s(name, value ? value : "");
    SetEnvironmentVariableA(name, value);
#else
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
#endif
  }

  std::string name_;
  std::string old_;
  bool had_ = false;
};

}  // namespace engine_test
