#include "bindings/log_binding.h"

#include "bindings/binding_conventions.h"
#include "logging/log_listener.h"

template <>
struct voice::BindingClass<IAudioAddonLogListener> {
  static constexpr napi_type_tag kTag = {0x6c0f1e3a9b2d4c57ULL, 0x8e41a7d2c3b5f609ULL};
};

namespace voice {
namespace {

class NodeIAudioLogListener final : public IAudioAddonLogListener {
 public:
  static constexpr const char* kClassName = "NodeIAudioLogListener";

  NodeIAudioLogListener(Napi::Env env, Napi::Value impl) : impl_(env, impl) {}

  void OnLog(AudioLogLevel level, const std::string& tag, const std::string& traceId,
             const std::string& message) override {
    if (impl_.IsReleased()) return;
    Napi::Env env = impl_.Env();
    Napi::HandleScope scope(env);
    Napi::Object self;
    Napi::Function method;
    // A missing or unusable implementation is silently skipped for this listener.
    if (!FindListenerMethod(impl_, "OnLog", &self, &method) || method.IsEmpty()) return;
    method.Call(self, {Napi::Number::New(env, level), Napi::String::New(env, tag),
                       Napi::String::New(env, traceId), Napi::String::New(env, message)});
  }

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

Napi::Value SetLogLevel(const Napi::CallbackInfo& info) {
  RequireArgCount(info, 1, "NodeIAudioLog::SetLogLevel needs 1 argument (level: number)");
  int32_t level = ArgInt32(info, 0);
  if (level < AUDIO_LOG_DEBUG || level > AUDIO_LOG_NONE) {
    ThrowBindingError(info.Env(), "NodeIAudioLog::SetLogLevel level must be 0-4 (DEBUG/INFO/WARN/ERROR/NONE)");
  }
  AudioLogSetLevel(level);
  return info.Env().Undefined();
}

Napi::Value GetLogLevel(const Napi::CallbackInfo& info) {
  RequireArgCount(info, 0, "NodeIAudioLog::GetLogLevel needs 0 arguments");
  return Napi::Number::New(info.Env(), AudioLogGetLevel());
}

Napi::Value SetTraceId(const Napi::CallbackInfo& info) {
  RequireArgCount(info, 1, "NodeIAudioLog::SetTraceId needs 1 argument (traceId: string)");
  // The trace id ends at the first NUL of the string.
  AudioLogSetTraceId(ArgUtf8(info, 0).c_str());
  return info.Env().Undefined();
}

Napi::Value SetLogListener(const Napi::CallbackInfo& info) {
  RequireArgCount(info, 1,
                  "NodeIAudioLog::SetLogListener needs 1 argument (listener: NodeIAudioLogListener | null)");
  Napi::Value arg = info[0];
  if (arg.IsNull() || arg.IsUndefined()) {
    AudioLogSetCallback(nullptr, nullptr);  // forwarding stops first
    ReleaseDropped(TakeLogListener().listener);
    return info.Env().Undefined();
  }
  std::shared_ptr<IAudioAddonLogListener> listener = RequireListenerArg<IAudioAddonLogListener>(
      info, 0, "NodeIAudioLog::SetLogListener argument must be a NodeIAudioLogListener object or null",
      "NodeIAudioLog::SetLogListener : listener is not valid");
  JsDispatcherRef home = static_cast<NodeIAudioLogListener*>(listener.get())->Home();
  LogListenerEntry old = ExchangeLogListener({listener, std::move(home)});
  AudioLogSetCallback(AudioLogCallbackBridge, nullptr);  // forwarding starts once it is in place
  if (old.listener != nullptr && old.listener != listener) ReleaseDropped(old.listener);
  return info.Env().Undefined();
}

}  // namespace

void RegisterLogListenerClass(Napi::Env env, Napi::Object exports) {
  DefineClass(env, exports, NodeIAudioLogListener::kClassName,
              ConstructListener<IAudioAddonLogListener, NodeIAudioLogListener>, {});
}

void RegisterLogObject(Napi::Env env, Napi::Object exports) {
  Napi::Object log = Napi::Object::New(env);
  DefineFunctions(env, log, {{"SetLogLevel", SetLogLevel},
                             {"GetLogLevel", GetLogLevel},
                             {"SetTraceId", SetTraceId},
                             {"SetLogListener", SetLogListener}});
  exports.Set("NodeIAudioLog", log);
}

void ReleaseLogListener(const JsThreadDispatcher* home) {
  LogListenerEntry entry = home == nullptr ? TakeLogListener() : TakeLogListenerOf(home);
  if (entry.listener == nullptr) return;
  AudioLogSetCallback(nullptr, nullptr);
  ReleaseDropped(entry.listener);
}

}  // namespace voice
