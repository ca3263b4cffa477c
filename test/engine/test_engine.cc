// A scriptable engine library for tests: it journals every call, returns a
// chosen HRESULT from any operation on demand and delivers events that a test
// pushes, each object on a delivery thread of its own.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine_contract/engine_interfaces.h"
#include "test/engine/test_engine_control.h"

namespace {

const char* const kKindNames[] = {"Factory", "Capture", "Render"};

// Process-wide state of the test engine, guarded by one lock.
struct EngineState {
  std::mutex lock;
  std::string journal;
  // Chosen results by operation, with how many more calls they apply to (-1: all).
  std::map<std::string, std::pair<HRESULT, int32_t>> results;
  std::vector<uint8_t> wave_buffer;
  bool wave_null = true;
  uint32_t wave_size = 0;
  std::optional<int32_t> position;
  std::optional<int32_t> duration;
  int32_t next_id[3] = {1, 1, 1};
  std::map<int32_t, class EngineObject*> live[3];
  std::atomic<int32_t> pending_events{0};
  std::condition_variable idle;
  // Operations whose calls wait, and how many calls of each are waiting now.
  std::set<std::string> holds;
  std::map<std::string, int32_t> held;
  std::condition_variable hold_changed;
};

// Destroyed when the library is unloaded, after its owner released every object.
EngineState& State() {
  static EngineState state;
  return state;
}

void AppendJournal(const std::string& line) {
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.journal += line;
  s.journal += '\n';
}

std::string Format(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return text;
}

// Keeps the calling thread inside `op` while a test holds it.
void WaitWhileHeld(const std::string& op) {
  EngineState& s = State();
  std::unique_lock<std::mutex> guard(s.lock);
  if (s.holds.count(op) == 0) return;
  ++s.held[op];
  s.hold_changed.notify_all();
  s.hold_changed.wait(guard, [&s, &op] { return s.holds.count(op) == 0; });
  --s.held[op];
}

// The chosen result for `op`, if a test set one.
std::optional<HRESULT> ChosenResult(const char* op) {
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  auto it = s.results.find(op);
  if (it == s.results.end()) return std::nullopt;
  const HRESULT hr = it->second.first;
  if (it->second.second > 0 && --it->second.second == 0) s.results.erase(it);
  return hr;
}

const char* IidName(REFIID iid) {
  if (EngineGuidEqual(iid, kIidUnknown)) return "IUnknown";
  if (EngineGuidEqual(iid, kIidClassFactory)) return "IClassFactory";
  if (EngineGuidEqual(iid, kIidEngineCapture)) return "IEngineCapture";
  if (EngineGuidEqual(iid, kIidEngineRender)) return "IEngineRender";
  if (EngineGuidEqual(iid, kClsidEngine)) return "Engine";
  return "other";
}

// Runs pushed events in order on a thread of its own.
class DeliveryThread {
 public:
  DeliveryThread() : thread_([this] { Run(); }) {}
  ~DeliveryThread() { Stop(); }

  // Ends the thread; events not yet delivered are dropped. A receiver must not
  // release the object's last reference from inside a delivery.
  void Stop() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (stopping_) return;
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    // Dropped events still count as done for Flush.
    for (size_t i = 0; i < queue_.size(); ++i) EventDone();
    queue_.clear();
  }

  void Post(std::function<void()> event) {
    State().pending_events.fetch_add(1);
    {
      std::lock_guard<std::mutex> guard(lock_);
      queue_.push_back(std::move(event));
    }
    wake_.notify_one();
  }

 private:
  static void EventDone() {
    EngineState& s = State();
    if (s.pending_events.fetch_sub(1) == 1) {
      std::lock_guard<std::mutex> guard(s.lock);
      s.idle.notify_all();
    }
  }

  void Run() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
      wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      std::function<void()> event = std::move(queue_.front());
      queue_.pop_front();
      guard.unlock();
      event();
      EventDone();
      guard.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

// Reference counting, naming and registration shared by every object.
class EngineObject {
 public:
  explicit EngineObject(int32_t kind) : kind_(kind) {
    EngineState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    id_ = s.next_id[kind_]++;
    s.live[kind_][id_] = this;
  }
  virtual ~EngineObject() = default;

  std::string Name() const { return Format("%s#%d", kKindNames[kind_], id_); }

  // Journals the call and gives the chosen result for it, if any.
  std::optional<HRESULT> Enter(const char* op, const std::string& args) {
    AppendJournal(Name() + "." + op + "(" + args + ")");
    const std::string full = std::string(kKindNames[kind_]) + "." + op;
    WaitWhileHeld(full);
    return ChosenResult(full.c_str());
  }

  ULONG AddRefImpl() {
    const ULONG count = ++refs_;
    AppendJournal(Format("%s.AddRef() -> %u", Name().c_str(), count));
    return count;
  }

  ULONG ReleaseImpl() {
    const ULONG count = --refs_;
    AppendJournal(Format("%s.Release() -> %u", Name().c_str(), count));
    if (count == 0) {
      // Stop deliveries before the derived parts of the object go.
      Unregister();
      delivery_.Stop();
      delete this;
    }
    return count;
  }

  // Hands out `self` for the IIDs the object implements.
  HRESULT QueryImpl(REFIID riid, void** object, REFIID own_iid, void* self) {
    if (object == nullptr) return E_POINTER;
    if (auto hr = Enter("QueryInterface", IidName(riid))) {
      *object = nullptr;
      return *hr;
    }
    if (EngineGuidEqual(riid, kIidUnknown) || EngineGuidEqual(riid, own_iid)) {
      *object = self;
      AddRefImpl();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }

  DeliveryThread& Delivery() { return delivery_; }

 private:
  // Removes the object from the registry before it goes, so pushes cannot find it.
  void Unregister() {
    EngineState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.live[kind_].erase(id_);
  }

  int32_t kind_;
  int32_t id_ = 0;
  std::atomic<ULONG> refs_{1};
  DeliveryThread delivery_;
};

class TestCapture : public IEngineCapture, public EngineObject {
 public:
  TestCapture() : EngineObject(kTestEngineCapture) {}

  HRESULT ENGINE_CALL QueryInterface(REFIID riid, void** object) override {
    return QueryImpl(riid, object, kIidEngineCapture, static_cast<IEngineCapture*>(this));
  }
  ULONG ENGINE_CALL AddRef() override { return AddRefImpl(); }
  ULONG ENGINE_CALL Release() override { return ReleaseImpl(); }

  HRESULT Init(int32_t is_input) override {
    return Enter("Init", Format("%d", is_input)).value_or(S_OK);
  }
  HRESULT Start() override { return Enter("Start", "").value_or(S_OK); }
  HRESULT Stop() override { return Enter("Stop", "").value_or(S_OK); }
  HRESULT Reserved6() override { return Enter("Reserved6", "").value_or(E_NOTIMPL); }
  HRESULT SetOutputFormat(int32_t sample_rate, int32_t channels) override {
    return Enter("SetOutputFormat", Format("%d, %d", sample_rate, channels)).value_or(S_OK);
  }
  // Both operations fill the one receiver slot, as in the reference engine.
  HRESULT AttachCallBack(IAudioCaptureCallBack* receiver) override {
    if (auto hr = Enter("AttachCallBack", receiver ? "receiver" : "null")) return *hr;
    std::lock_guard<std::recursive_mutex> guard(receiver_lock_);
    callback_ = receiver;
    return S_OK;
  }
  HRESULT SetCallBack(IAudioCaptureCallBack* receiver) override {
    if (auto hr = Enter("SetCallBack", receiver ? "receiver" : "null")) return *hr;
    std::lock_guard<std::recursive_mutex> guard(receiver_lock_);
    callback_ = receiver;
    return S_OK;
  }
  HRESULT SetOutPutFile(const char* utf8_path, int32_t file_type) override {
    return Enter("SetOutPutFile", Format("\"%s\", %d", utf8_path ? utf8_path : "(null)", file_type))
        .value_or(S_OK);
  }
  HRESULT Reserved11() override { return Enter("Reserved11", "").value_or(E_NOTIMPL); }
  HRESULT GetWaveBuffer(uint8_t** buffer, uint32_t* length) override {
    auto chosen = Enter("GetWaveBuffer", "");
    if (buffer == nullptr || length == nullptr) return E_POINTER;
    if (chosen) {
      *buffer = nullptr;
      *length = 0;
      return *chosen;
    }
    EngineState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // Keep the bytes in the object so they stay valid while the caller copies them.
    wave_copy_ = s.wave_buffer;
    *buffer = s.wave_null ? nullptr : wave_copy_.data();
    *length = s.wave_size;
    return S_OK;
  }

  // Runs on the delivery thread: receivers are read under the lock that
  // SetCallBack takes, so a receiver that was replaced is never called.
  void DeliverPcm(const std::vector<uint8_t>& pcm, int64_t a, int32_t b) {
    std::lock_guard<std::recursive_mutex> guard(receiver_lock_);
    if (callback_) callback_->AudioCaptureData(pcm.data(), static_cast<uint32_t>(pcm.size()), a, b);
  }
  void DeliverDeviceEvent(int32_t event, int32_t is_input) {
    std::lock_guard<std::recursive_mutex> guard(receiver_lock_);
    if (callback_) callback_->AudioDeviceEvent(event, is_input);
  }

 private:
  std::recursive_mutex receiver_lock_;
  IAudioCaptureCallBack* callback_ = nullptr;
  std::vector<uint8_t> wave_copy_;
};

class TestRender : public IEngineRender, public EngineObject {
 public:
  TestRender() : EngineObject(kTestEngineRender) {}

  HRESULT ENGINE_CALL QueryInterface(REFIID riid, void** object) override {
    return QueryImpl(riid, object, kIidEngineRender, static_cast<IEngineRender*>(this));
  }
  ULONG ENGINE_CALL AddRef() override { return AddRefImpl(); }
  ULONG ENGINE_CALL Release() override { return ReleaseImpl(); }

  HRESULT Reserved3() override { return Enter("Reserved3", "").value_or(E_NOTIMPL); }
  HRESULT InitFromFile(const char* utf8_path, int32_t file_type) override {
    return Enter("InitFromFile", Format("\"%s\", %d", utf8_path ? utf8_path : "(null)", file_type))
        .value_or(S_OK);
  }
  HRESULT Start() override { return Enter("Start", "").value_or(S_OK); }
  HRESULT Stop() override { return Enter("Stop", "").value_or(S_OK); }
  HRESULT Reserved7() override { return Enter("Reserved7", "").value_or(E_NOTIMPL); }
  HRESULT SetCallBack(IAudioRenderCallBack* receiver) override {
    if (auto hr = Enter("SetCallBack", receiver ? "receiver" : "null")) return *hr;
    std::lock_guard<std::recursive_mutex> guard(receiver_lock_);
    callback_ = receiver;
    return S_OK;
  }
  HRESULT SetVolume(float volume) override {
    return Enter("SetVolume", Format("%g", volume)).value_or(S_OK);
  }
  HRESULT GetDuration(int32_t* duration_ms) override {
    return ScriptedValue("GetDuration", duration_ms, &EngineState::duration);
  }
  HRESULT GetCurrentPosition(int32_t* position_ms) override {
    return ScriptedValue("GetCurrentPosition", position_ms, &EngineState::position);
  }
  HRESULT SetCurrentPosition(int32_t position_ms) override {
    return Enter("SetCurrentPosition", Format("%d", position_ms)).value_or(S_OK);
  }
  HRESULT Pause() override { return Enter("Pause", "").value_or(S_OK); }

  void DeliverPlayEnd() {
    std::lock_guard<std::recursive_mutex> guard(receiver_lock_);
    if (callback_) callback_->OnPlayEnd();
  }
  void DeliverRenderEvent(uint32_t value) {
    std::lock_guard<std::recursive_mutex> guard(receiver_lock_);
    if (callback_) callback_->OnRenderEvent(value);
  }

 private:
  HRESULT ScriptedValue(const char* op, int32_t* out, std::optional<int32_t> EngineState::*field) {
    if (auto hr = Enter(op, "")) return *hr;
    if (out == nullptr) return E_POINTER;
    EngineState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if ((s.*field).has_value()) *out = *(s.*field);
    return S_OK;
  }

  std::recursive_mutex receiver_lock_;
  IAudioRenderCallBack* callback_ = nullptr;
};

class TestFactory : public IClassFactory, public EngineObject {
 public:
  TestFactory() : EngineObject(kTestEngineFactory) {}

  HRESULT ENGINE_CALL QueryInterface(REFIID riid, void** object) override {
    return QueryImpl(riid, object, kIidClassFactory, static_cast<IClassFactory*>(this));
  }
  ULONG ENGINE_CALL AddRef() override { return AddRefImpl(); }
  ULONG ENGINE_CALL Release() override { return ReleaseImpl(); }

  HRESULT ENGINE_CALL CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    auto chosen =
        Enter("CreateInstance", Format("%s, %s", outer ? "outer" : "null", IidName(riid)));
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (chosen) return *chosen;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    if (EngineGuidEqual(riid, kIidEngineCapture)) {
      *object = static_cast<IEngineCapture*>(new TestCapture());
      return S_OK;
    }
    if (EngineGuidEqual(riid, kIidEngineRender)) {
      *object = static_cast<IEngineRender*>(new TestRender());
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  HRESULT ENGINE_CALL LockServer(BOOL lock) override {
    return Enter("LockServer", Format("%d", static_cast<int>(lock))).value_or(S_OK);
  }
};

// Finds a live object and posts `deliver` to its delivery thread, under the
// state lock so the object cannot go away in between.
template <typename T>
int32_t PostTo(int32_t kind, int32_t id, std::function<void(T*)> deliver) {
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  auto it = s.live[kind].find(id);
  if (it == s.live[kind].end()) return -1;
  T* object = static_cast<T*>(it->second);
  object->Delivery().Post([object, deliver] { deliver(object); });
  return 0;
}

}  // namespace

ENGINE_EXPORT HRESULT ENGINE_CALL DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  AppendJournal(Format("DllGetClassObject(%s, %s)", IidName(clsid), IidName(riid)));
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (auto hr = ChosenResult("DllGetClassObject")) return *hr;
  if (!EngineGuidEqual(clsid, kClsidEngine)) return CLASS_E_CLASSNOTAVAILABLE;
  if (!EngineGuidEqual(riid, kIidClassFactory) && !EngineGuidEqual(riid, kIidUnknown)) {
    return E_NOINTERFACE;
  }
  *object = static_cast<IClassFactory*>(new TestFactory());
  return S_OK;
}

ENGINE_EXPORT void TestEngine_Reset(void) {
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.journal.clear();
  s.results.clear();
  s.wave_buffer.clear();
  s.wave_null = true;
  s.wave_size = 0;
  s.position.reset();
  s.duration.reset();
  for (int32_t& next : s.next_id) next = 1;
  s.holds.clear();
  s.hold_changed.notify_all();
}

ENGINE_EXPORT void TestEngine_SetResult(const char* op, int32_t hr) {
  if (op == nullptr) return;
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.results[op] = {hr, -1};
}

ENGINE_EXPORT void TestEngine_SetResultTimes(const char* op, int32_t hr, int32_t times) {
  if (op == nullptr || times < 1) return;
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.results[op] = {hr, times};
}

ENGINE_EXPORT void TestEngine_ClearResult(const char* op) {
  if (op == nullptr) return;
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.results.erase(op);
}

ENGINE_EXPORT uint32_t TestEngine_Journal(char* buffer, uint32_t size) {
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  if (buffer != nullptr && size > 0) {
    const size_t n = std::min<size_t>(s.journal.size(), size - 1);
    s.journal.copy(buffer, n);
    buffer[n] = '\0';
  }
  return static_cast<uint32_t>(s.journal.size());
}

ENGINE_EXPORT void TestEngine_ClearJournal(void) {
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.journal.clear();
}

ENGINE_EXPORT int32_t TestEngine_LiveObjects(int32_t kind) {
  if (kind < 0 || kind > 2) return 0;
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return static_cast<int32_t>(s.live[kind].size());
}

ENGINE_EXPORT int32_t TestEngine_LatestObject(int32_t kind) {
  if (kind < 0 || kind > 2) return 0;
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.live[kind].empty() ? 0 : s.live[kind].rbegin()->first;
}

ENGINE_EXPORT int32_t TestEngine_PushPcm(int32_t id, const uint8_t* data, uint32_t size, int64_t a,
                                         int32_t b) {
  std::vector<uint8_t> pcm(data, data + (data ? size : 0));
  return PostTo<TestCapture>(kTestEngineCapture, id,
                             [pcm, a, b](TestCapture* c) { c->DeliverPcm(pcm, a, b); });
}

ENGINE_EXPORT int32_t TestEngine_PushDeviceEvent(int32_t id, int32_t event, int32_t is_input) {
  return PostTo<TestCapture>(kTestEngineCapture, id, [event, is_input](TestCapture* c) {
    c->DeliverDeviceEvent(event, is_input);
  });
}

ENGINE_EXPORT int32_t TestEngine_PushPlayEnd(int32_t id) {
  return PostTo<TestRender>(kTestEngineRender, id, [](TestRender* r) { r->DeliverPlayEnd(); });
}

ENGINE_EXPORT int32_t TestEngine_PushRenderEvent(int32_t id, uint32_t value) {
  return PostTo<TestRender>(kTestEngineRender, id,
                            [value](TestRender* r) { r->DeliverRenderEvent(value); });
}

ENGINE_EXPORT void TestEngine_Flush(void) {
  EngineState& s = State();
  std::unique_lock<std::mutex> guard(s.lock);
  s.idle.wait(guard, [&s] { return s.pending_events.load() == 0; });
}

ENGINE_EXPORT void TestEngine_SetWaveBuffer(const uint8_t* data, uint32_t size) {
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.wave_null = data == nullptr;
  s.wave_size = size;
  s.wave_buffer.assign(data, data + (data ? size : 0));
}

ENGINE_EXPORT void TestEngine_SetPosition(int32_t position_ms) {
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.position = position_ms;
}

ENGINE_EXPORT void TestEngine_SetDuration(int32_t duration_ms) {
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.duration = duration_ms;
}

ENGINE_EXPORT void TestEngine_Hold(const char* op) {
  if (op == nullptr) return;
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.holds.insert(op);
}

ENGINE_EXPORT int32_t TestEngine_WaitHeld(const char* op, uint32_t timeout_ms) {
  if (op == nullptr) return 0;
  EngineState& s = State();
  std::unique_lock<std::mutex> guard(s.lock);
  const std::string name = op;
  s.hold_changed.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                          [&s, &name] { return s.held[name] > 0; });
  return s.held[name];
}

ENGINE_EXPORT void TestEngine_Release(const char* op) {
  if (op == nullptr) return;
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.holds.erase(op);
  s.hold_changed.notify_all();
}
