#include "bindings/log_binding.h"

#include "bindings/binding_conventions.h"
#include "logging/log_listener.h"

namespace voice {
namespace {

class NodeIAudioLogListener final
    : public ListenerWrapper<IAudioAddonLogListener, NodeIAudioLogListener> {
 public:
  static constexpr const char* kClassName = "NodeIAudioLogListener";
  // Weak until installed: the wrapper object keeps the implementation reachable, the logger
  // once it holds the wrapper.
  using ListenerWrapper::ListenerWrapper;

  // Unlike the other wrappers, a released implementation is skipped silently: the logger may
  // still hold the listener for a moment after it was replaced or removed.
  void OnLog(AudioLogLevel level, const std::string& tag, const std::string& traceId,
             const std::string& message) override {
    if (impl_.IsReleased()) return;
    Deliver("OnLog", [&](napi_env env, napi_value* argv) {
      argv[0] = NewInt32(env, level);
      argv[1] = NewUtf8(env, tag);
      argv[2] = NewUtf8(env, traceId);
      argv[3] = NewUtf8(env, message);
      return 4;
    });
  }

  // JavaScript thread: installed, the listener needs no JavaScript reference.
  void Install() { impl_.Pin(); }
  // After this OnLog does nothing and the implementation can be collected.
  void Release() { impl_.Release(); }
  const JsDispatcherRef& Home() const { return impl_.Home(); }
};

// The release step for a listener that is being dropped.
void ReleaseDropped(const std::shared_ptr<IAudioAddonLogListener>& listener) {
  if (auto* node = dynamic_cast<NodeIAudioLogListener*>(listener.get())) node->Release();
}

Napi::Value SetLogLevelBody(MethodCall& call) {
  int32_t level = call.Int32(0);
  if (level < AUDIO_LOG_DEBUG || level > AUDIO_LOG_NONE) {
    ThrowBindingError(call.Env(),
                      "NodeIAudioLog::SetLogLevel level must be 0-4 (DEBUG/INFO/WARN/ERROR/NONE)");
  }
  AudioLogSetLevel(level);
  return call.Env().Undefined();
}

Napi::Value GetLogLevelBody(MethodCall& call) {
  return Napi::Number::New(call.Env(), AudioLogGetLevel());
}

Napi::Value SetTraceIdBody(MethodCall& call) {
  // The trace id ends at the first NUL of the string.
  AudioLogSetTraceId(call.Utf8(0).c_str());
  return call.Env().Undefined();
}

Napi::Value SetLogListenerBody(MethodCall& call) {
  Napi::Value arg = call.Info()[0];
  if (arg.IsNull() || arg.IsUndefined()) {
    ReleaseDropped(UninstallLogListener().listener);  // forwarding stops with the removal
    return call.Env().Undefined();
  }
  if (!IsObjectOrFunction(arg)) {
    ThrowBindingError(
        call.Env(),
        "NodeIAudioLog::SetLogListener argument must be a NodeIAudioLogListener object or null");
  }
  std::shared_ptr<IAudioAddonLogListener> listener =
      call.OptionalListener<IAudioAddonLogListener>(0);
  if (listener == nullptr)
    ThrowBindingError(call.Env(), "NodeIAudioLog::SetLogListener : listener is not valid");
  auto* node = static_cast<NodeIAudioLogListener*>(listener.get());
  node->Install();
  LogListenerEntry old = InstallLogListener({listener, node->Home()});
  if (old.listener != nullptr && old.listener != listener) ReleaseDropped(old.listener);
  return call.Env().Undefined();
}

constexpr MethodRow kMethods[] = {
    {"SetLogLevel", 1, "NodeIAudioLog::SetLogLevel needs 1 argument (level: number)",
     SetLogLevelBody},
    {"GetLogLevel", 0, "NodeIAudioLog::GetLogLevel needs 0 arguments", GetLogLevelBody},
    {"SetTraceId", 1, "NodeIAudioLog::SetTraceId needs 1 argument (traceId: string)",
     SetTraceIdBody},
    {"SetLogListener", 1,
     "NodeIAudioLog::SetLogListener needs 1 argument (listener: NodeIAudioLogListener | null)",
     SetLogListenerBody},
};
// NodeIAudioLog is a plain object, not a constructor: its methods are its own properties.
constexpr ClassTable kClass = MakeClassTable("NodeIAudioLog", "", kMethods);

}  // namespace

void RegisterLogListenerClass(Napi::Env env, Napi::Object exports) {
  DefineListenerClass<IAudioAddonLogListener, NodeIAudioLogListener>(env, exports);
}

void RegisterLogObject(Napi::Env env, Napi::Object exports) {
  PublishFunctionObject(env, exports, kClass);
}

void ReleaseLogListener(const JsThreadDispatcher* home) {
  LogListenerEntry entry = home == nullptr ? UninstallLogListener() : UninstallLogListenerOf(home);
  ReleaseDropped(entry.listener);
}

}  // namespace voice
