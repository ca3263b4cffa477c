/*
 * Exposes an audio stream capture object and its three kinds of listener to JavaScript through
 * Node-API. A JavaScript call reaches a body listed in kMethods, which reads its arguments,
 * fetches the native object with Self and forwards to it. Events travel the other way: the native
 * side calls a listener override, which hands Deliver a lambda that fills the JavaScript arguments
 * and returns how many it wrote. Setters and argument-free operations of the same shape share one
 * template body, chosen by a member pointer. The Register functions at the end attach all this to
 * the exports object.
 */
#include "bindings/stream_binding.h"

#include <memory>
#include <string>

#include "bindings/binding_conventions.h"
#include "native/audio_stream_capture.h"

namespace voice {
namespace {

// Passing the class itself as the second template argument lets the base reach kClassName without
// a virtual call.
class NodeIStreamChunkListener final
    : public ListenerWrapper<IAudioAddonStreamChunkListener, NodeIStreamChunkListener> {
 public:
  static constexpr const char* kClassName = "NodeIStreamChunkListener";
  using ListenerWrapper::ListenerWrapper;

  void OnChunkReady(const std::string& path, int32_t chunk_index, int32_t offset, int32_t file_size,
                    int32_t duration_ms, int32_t start_ms, int32_t end_ms,
                    int32_t is_last) override {
    // The lambda borrows the parameters by reference, so it is valid only while this override is
    // still running.
    Deliver("OnChunkReady", [&](napi_env env, napi_value* argv) {
      argv[0] = NewUtf8(env, path);
      // This order is the argument order JavaScript sees, from chunk_index at 1 to is_last at 7.
      // All seven are int32_t, so a swap would compile unnoticed.
      const int32_t numbers[] = {chunk_index, offset, file_size, duration_ms,
                                 start_ms,    end_ms, is_last};
      // The last pass, i = 6, writes argv[7]; with the path in argv[0] that makes the 8 returned
      // below. A new number means changing both literals.
      for (size_t i = 0; i < 7; ++i) argv[i + 1] = NewInt32(env, numbers[i]);
      return 8;
    });
  }
};

class NodeIStreamWaveListener final
    : public ListenerWrapper<IAudioAddonStreamWaveListener, NodeIStreamWaveListener> {
 public:
  static constexpr const char* kClassName = "NodeIStreamWaveListener";
  using ListenerWrapper::ListenerWrapper;

  void OnWaveReady(int32_t index, const std::vector<uint8_t>& values) override {
    Deliver("OnWaveReady", [&](napi_env env, napi_value* argv) {
      argv[0] = NewInt32(env, index);
      // For an empty vector the size is 0 and data() may be null.
      argv[1] = NewNumberArray(env, values.data(), values.size());
      return 2;
    });
  }
};

// NodeIAudioCapture shares this wrapper, so changing the arguments here changes its events too.
class NodeIStreamDeviceEventListener final
    : public ListenerWrapper<IAudioAddonStreamDeviceEventListener, NodeIStreamDeviceEventListener> {
 public:
  static constexpr const char* kClassName = "NodeIStreamDeviceEventListener";
  using ListenerWrapper::ListenerWrapper;

  void OnDeviceEvent(int32_t event, int32_t is_input) override {
    Deliver("OnDeviceEvent", [&](napi_env env, napi_value* argv) {
      argv[0] = NewInt32(env, event);
      argv[1] = NewInt32(env, is_input);
      return 2;
    });
  }
};

// ---- NodeIStreamCapture ----

Napi::Value InitBody(MethodCall& call) {
  // Arguments are converted before Self is called, so the native object is reached only after all
  // three have been read.
  std::string output_dir = call.Utf8(0);
  int32_t sample_rate = call.Int32(1);
  int32_t channel = call.Int32(2);
  bool ok = call.Self<IAudioAddonStreamCapture>()->Init(output_dir, sample_rate, channel);
  // A native failure comes back as false, not as an exception raised here.
  return Napi::Boolean::New(call.Env(), ok);
}

// SetChunkListener, SetWaveListener and SetDeviceEventListener: the wrapper's native side goes
// to the object, which keeps it weakly.
template <class L, void (IAudioAddonStreamCapture::*Set)(const std::shared_ptr<L>&)>
Napi::Value SetListenerBody(MethodCall& call) {
  // This local owns the listener during the setter call. Afterwards something else must hold it
  // for events to keep arriving.
  std::shared_ptr<L> listener = call.Listener<L>(0);
  (call.Self<IAudioAddonStreamCapture>().get()->*Set)(listener);
  return call.Env().Undefined();
}

// The member pointer is a template argument, so each instantiation is a plain function that fits a
// MethodRow.
template <void (IAudioAddonStreamCapture::*Set)(int32_t)>
Napi::Value SetIntervalBody(MethodCall& call) {
  int32_t interval_ms = call.Int32(0);
  (call.Self<IAudioAddonStreamCapture>().get()->*Set)(interval_ms);
  return call.Env().Undefined();
}

Napi::Value StartBody(MethodCall& call) {
  int32_t is_input = call.Int32(0);
  std::string file_path = call.Utf8(1);
  int32_t file_type = call.Int32(2);
  bool ok = call.Self<IAudioAddonStreamCapture>()->Start(is_input, file_path, file_type);
  return Napi::Boolean::New(call.Env(), ok);
}

template <void (IAudioAddonStreamCapture::*Op)()>
Napi::Value NoArgumentBody(MethodCall& call) {
  (call.Self<IAudioAddonStreamCapture>().get()->*Op)();
  return call.Env().Undefined();
}

// The count, the number in its text and the indexes the body reads are separate literals that must
// agree: Init has 3 and reads 0 to 2.
constexpr MethodRow kMethods[] = {
    {"Init", 3, "NodeIStreamCapture::Init needs 3 arguments", InitBody},
    {"SetChunkListener", 1, "NodeIStreamCapture::SetChunkListener needs 1 argument",
     SetListenerBody<IAudioAddonStreamChunkListener, &IAudioAddonStreamCapture::SetChunkListener>},
    {"SetWaveListener", 1, "NodeIStreamCapture::SetWaveListener needs 1 argument",
     SetListenerBody<IAudioAddonStreamWaveListener, &IAudioAddonStreamCapture::SetWaveListener>},
    {"SetDeviceEventListener", 1, "NodeIStreamCapture::SetDeviceEventListener needs 1 argument",
     SetListenerBody<IAudioAddonStreamDeviceEventListener,
                     &IAudioAddonStreamCapture::SetDeviceEventListener>},
    {"SetChunkInterval", 1, "NodeIStreamCapture::SetChunkInterval needs 1 argument",
     SetIntervalBody<&IAudioAddonStreamCapture::SetChunkInterval>},
    {"SetWaveInterval", 1, "NodeIStreamCapture::SetWaveInterval needs 1 argument",
     SetIntervalBody<&IAudioAddonStreamCapture::SetWaveInterval>},
    {"Start", 3, "NodeIStreamCapture::Start needs 3 arguments", StartBody},
    {"Stop", 0, "NodeIStreamCapture::Stop needs 0 arguments",
     NoArgumentBody<&IAudioAddonStreamCapture::Stop>},
    {"Reset", 0, "NodeIStreamCapture::Reset needs 0 arguments",
     NoArgumentBody<&IAudioAddonStreamCapture::Reset>},
    {"isNull", kUncounted, nullptr, IsNullBody<IAudioAddonStreamCapture>},
};

constexpr ClassTable kClass =
    MakeClassTable("NodeIStreamCapture", "IAudioAddonStreamCapture", kMethods);

}  // namespace

// The factory is passed on, not called here.
void RegisterStreamCaptureClass(Napi::Env env, Napi::Object exports) {
  DefineObjectClass<IAudioAddonStreamCapture>(env, exports, kClass, CreateAudioStreamCapture);
}

void RegisterStreamChunkListenerClass(Napi::Env env, Napi::Object exports) {
  DefineListenerClass<IAudioAddonStreamChunkListener, NodeIStreamChunkListener>(env, exports);
}

void RegisterStreamWaveListenerClass(Napi::Env env, Napi::Object exports) {
  DefineListenerClass<IAudioAddonStreamWaveListener, NodeIStreamWaveListener>(env, exports);
}

void RegisterStreamDeviceEventListenerClass(Napi::Env env, Napi::Object exports) {
  DefineListenerClass<IAudioAddonStreamDeviceEventListener, NodeIStreamDeviceEventListener>(
      env, exports);
}

}  // namespace voice
