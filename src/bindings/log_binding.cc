#include "bindings/log_binding.h"

#include "bindings/binding_conventions.h"
#include "logging/log_listener.h"

namespace voice {
namespace {

class NodeIAudioLogListener final : public IAudioAddonLogListener {
 public:
  static constexpr const char* kClassName = "NodeIAudioLogListener";

  // Weak until installed: the wrapper object keeps the implementation reachable, the logger
  // once it holds the wrapper.
  NodeIAudioLogListener(Napi::Env env, Napi::Value impl) : impl_(env, impl, 0) {}

  // Unlike the other wrappers, a missing or unusable implementation is skipped silently.
  void OnLog(AudioLogLevel level, const std::string& tag, const std::string& traceId,
             const std::string& message) override {
    if (impl_.IsReleased()) return;
    napi_env env = impl_.Env();
    Napi::HandleScope scope(impl_.Env());
    napi_value self;
    if (!ListenerImpl(impl_, &self)) return;
    napi_value fn = GetNamed(env, self, "OnLog");
    napi_valuetype type;
    if (napi_typeof(env, fn, &type) != napi_ok || type != napi_function) return;
    Napi::Env e = impl_.Env();
    const napi_value argv[] = {Napi::Number::New(e, level), Napi::String::New(e, tag),
                               Napi::String::New(e, traceId), Napi::String::New(e, message)};
    CallFunction(env, self, fn, 4, argv);
  }

  // JavaScript thread: installed, the listener needs no JavaScript reference.
  void Install() { impl_.Pin(); }
  // After this OnLog does nothing and the implementation can be collected.
  void Release() { impl_.Release(); }
  const JsDispatcherRef& Home() const { return impl_.Home(); }

 private:
  JsObjectRef impl_;
};

// The release step for a listener that is being dropped.
void ReleaseDropped(const std::shared_ptr<IAudioAddonLogListener>& listener) {
  if (auto* node = dynamic_cast<NodeIAudioLogListener*>(listener.get())) node->Release();
}

Napi::Value SetLogLevel(MethodCall& call) {
  int32_t level = call.Int32(0);
  if (level < AUDIO_LOG_DEBUG || level > AUDIO_LOG_NONE) {
    ThrowBindingError(call.Env(), "NodeIAudioLog::SetLogLevel level must be 0-4 (DEBUG/INFO/WARN/ERROR/NONE)");
  }
  AudioLogSetLevel(level);
  return call.Env().Undefined();
}

Napi::Value GetLogLevel(MethodCall& call) { return Napi::Number::New(call.Env(), AudioLogGetLevel()); }

Napi::Value SetTraceId(MethodCall& call) {
  // The trace id ends at the first NUL of the string.
  AudioLogSetTraceId(call.Utf8(0).c_str());
  return call.Env().Undefined();
}

Napi::Value SetLogListener(MethodCall& call) {
  Napi::Value arg = call.Info()[0];
  if (arg.IsNull() || arg.IsUndefined()) {
    ReleaseDropped(UninstallLogListener().listener);  // forwarding stops with the removal
    return call.Env().Undefined();
  }
  if (!IsObjectOrFunction(arg)) {
    ThrowBindingError(call.Env(), "NodeIAudioLog::SetLogListener argument must be a NodeIAudioLogListener object or null");
  }
  std::shared_ptr<IAudioAddonLogListener> listener = call.OptionalListener<IAudioAddonLogListener>(0);
  if (listener == nullptr) ThrowBindingError(call.Env(), "NodeIAudioLog::SetLogListener : listener is not valid");
  auto* node = static_cast<NodeIAudioLogListener*>(listener.get());
  node->Install();
  LogListenerEntry old = InstallLogListener({listener, node->Home()});
  if (old.listener != nullptr && old.listener != listener) ReleaseDropped(old.listener);
  return call.Env().Undefined();
}

constexpr MethodRow kLogFunctions[] = {
    {"SetLogLevel", 1, "NodeIAudioLog::SetLogLevel needs 1 argument (level: number)", SetLogLevel},
    {"GetLogLevel", 0, "NodeIAudioLog::GetLogLevel needs 0 arguments", GetLogLevel},
    {"SetTraceId", 1, "NodeIAudioLog::SetTraceId needs 1 argument (traceId: string)", SetTraceId},
    {"SetLogListener", 1, "NodeIAudioLog::SetLogListener needs 1 argument (listener: NodeIAudioLogListener | null)",
     SetLogListener},
};
constexpr ObjectClassSpec kLogObject = ClassSpec("NodeIAudioLog", "", kLogFunctions);

}  // namespace

void RegisterLogListenerClass(Napi::Env env, Napi::Object exports) {
  DefineListenerClass<IAudioAddonLogListener, NodeIAudioLogListener>(env, exports);
}

void RegisterLogObject(Napi::Env env, Napi::Object exports) { PublishFunctionObject(env, exports, kLogObject); }

void ReleaseLogListener(const JsThreadDispatcher* home) {
  LogListenerEntry entry = home == nullptr ? UninstallLogListener() : UninstallLogListenerOf(home);
  ReleaseDropped(entry.listener);
}

}  // namespace voice
