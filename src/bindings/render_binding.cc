#include "bindings/render_binding.h"

#include <cmath>
#include <limits>

#include "bindings/binding_conventions.h"
#include "native/audio_render.h"

namespace voice {
namespace {

class NodeIAudioRenderListener final
    : public ListenerWrapper<IAudioAddonRenderListener, NodeIAudioRenderListener> {
 public:
  static constexpr const char* kClassName = "NodeIAudioRenderListener";
  using ListenerWrapper::ListenerWrapper;

  void OnPlayEnd() override {
    Deliver("OnPlayEnd", [](napi_env, napi_value*) { return 0; });
  }
};

// An object with the one number property `name`, built inside a dispatcher task.
napi_value NumberObject(napi_env env, const char* name, int32_t value) {
  napi_value object;
  napi_value number;
  CheckJsCall(env, napi_create_object(env, &object));
  CheckJsCall(env, napi_create_int32(env, value, &number));
  SetNamed(env, object, name, number);
  return object;
}

// A promise answered with {<kProperty>: value}; a query dropped unanswered resolves with 0.
template <class Interface, const char* kProperty>
class NumberResult final : public PromiseResult<Interface> {
 public:
  explicit NumberResult(Napi::Env env) : PromiseResult<Interface>(env, &Default) {}

  void OnResult(int32_t value) override {
    Napi::HandleScope scope(Napi::Env(this->Env()));
    this->Resolve(NumberObject(this->Env(), kProperty, value));
  }

 private:
  static napi_value Default(napi_env env) { return NumberObject(env, kProperty, 0); }
};

constexpr char kCurrentPosition[] = "currentPosition";
constexpr char kDuration[] = "duration";
using NodeIGetCurrentPositionResultCallback = NumberResult<IGetCurrentPositionResultCallback, kCurrentPosition>;
using NodeIGetDurationResultCallback = NumberResult<IGetDurationResultCallback, kDuration>;

// The nearest float, with magnitudes beyond the float range going to infinity (a plain
// conversion of those is undefined).
float NearestFloat(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (std::isfinite(value) && std::fabs(value) > kMax) {
    return static_cast<float>(std::copysign(std::numeric_limits<float>::infinity(), value));
  }
  return static_cast<float>(value);
}

std::shared_ptr<IAudioAddonRender> Self(MethodCall& call) { return call.Self<IAudioAddonRender>(); }

// The render object keeps the implementation of the listener in its slot reachable, so the
// slot delivers after JavaScript dropped the wrapper, and a cycle through the implementation
// back to the render object is collected.
void KeepSlotImplementation(MethodCall& call, const std::shared_ptr<IAudioAddonRenderListener>& listener) {
  napi_value render = call.Info().This();
  Napi::Value impl;
  // Only NodeIAudioRenderListener attaches this class's tag.
  if (listener != nullptr) impl = static_cast<NodeIAudioRenderListener*>(listener.get())->Implementation();
  if (impl.IsEmpty()) {
    StopKeeping(call.Env(), render);
  } else {
    KeepReachable(call.Env(), render, impl);
  }
}

Napi::Value AddListenerBody(MethodCall& call) {
  // Anything but a NodeIAudioRenderListener gives an empty reference, which clears the slot.
  auto listener = call.OptionalListener<IAudioAddonRenderListener>(0);
  Self(call)->AddAudioRenderListener(listener);
  KeepSlotImplementation(call, listener);
  return call.Env().Undefined();
}

Napi::Value RemoveListenerBody(MethodCall& call) {
  auto listener = call.OptionalListener<IAudioAddonRenderListener>(0);
  Self(call)->RemoveAudioRenderListener(listener);
  KeepSlotImplementation(call, nullptr);
  return call.Env().Undefined();
}

Napi::Value InitBody(MethodCall& call) {
  std::string path = call.Utf8(0);
  int32_t file_type = call.Int32(1);
  return Napi::Boolean::New(call.Env(), Self(call)->Init(path, file_type));
}

Napi::Value StartBody(MethodCall& call) {
  Self(call)->RenderStart();
  return call.Env().Undefined();
}

Napi::Value PauseBody(MethodCall& call) {
  Self(call)->RenderPause();
  return call.Env().Undefined();
}

Napi::Value StopBody(MethodCall& call) {
  Self(call)->RenderStop();
  return call.Env().Undefined();
}

Napi::Value SetVolumeBody(MethodCall& call) {
  float volume = NearestFloat(call.Double(0));
  Self(call)->SetVolume(volume);
  return call.Env().Undefined();
}

Napi::Value SetPositionBody(MethodCall& call) {
  int32_t position = call.Int32(0);
  Self(call)->SetCurrentPosition(position);
  return call.Env().Undefined();
}

// Makes the promise and its callback, then hands the callback to `ask` on the native object.
template <class Callback>
Napi::Value Query(MethodCall& call, void (*ask)(IAudioAddonRender& render, std::shared_ptr<Callback> callback)) {
  auto callback = std::make_shared<Callback>(call.Env());
  Napi::Promise promise = callback->Promise();
  // Without a native object the error is thrown and the promise dropped; it resolves with 0.
  ask(*Self(call), std::move(callback));
  return promise;
}

Napi::Value GetPositionBody(MethodCall& call) {
  return Query<NodeIGetCurrentPositionResultCallback>(
      call, [](IAudioAddonRender& render, std::shared_ptr<NodeIGetCurrentPositionResultCallback> callback) {
        render.GetCurrentPosition(callback);
      });
}

Napi::Value GetDurationBody(MethodCall& call) {
  return Query<NodeIGetDurationResultCallback>(
      call, [](IAudioAddonRender& render, std::shared_ptr<NodeIGetDurationResultCallback> callback) {
        render.GetDuration(callback);
      });
}

// The count texts say "needs 1 arguments" word for word: callers match on them.
constexpr MethodRow kRenderMethods[] = {
    {"AddAudioRenderListener", 1, "NodeIAudioRender::AddAudioRenderListener needs 1 arguments", AddListenerBody},
    {"RemoveAudioRenderListener", 1, "NodeIAudioRender::RemoveAudioRenderListener needs 1 arguments",
     RemoveListenerBody},
    {"Init", 2, "NodeIAudioRender::Init needs 2 arguments", InitBody},
    {"RenderStart", 0, "NodeIAudioRender::RenderStart needs 0 arguments", StartBody},
    {"RenderPause", 0, "NodeIAudioRender::RenderPause needs 0 arguments", PauseBody},
    {"RenderStop", 0, "NodeIAudioRender::RenderStop needs 0 arguments", StopBody},
    {"SetVolume", 1, "NodeIAudioRender::SetVolume needs 1 arguments", SetVolumeBody},
    {"SetCurrentPosition", 1, "NodeIAudioRender::SetCurrentPosition needs 1 arguments", SetPositionBody},
    {"GetCurrentPosition", 0, "NodeIAudioRender::GetCurrentPosition needs 0 arguments", GetPositionBody},
    {"GetDuration", 0, "NodeIAudioRender::GetDuration needs 0 arguments", GetDurationBody},
    {"isNull", kUncounted, nullptr, IsNullBody<IAudioAddonRender>},
};
constexpr ObjectClassSpec kRenderClass = ClassSpec("NodeIAudioRender", "IAudioAddonRender", kRenderMethods);

}  // namespace

void RegisterAudioRenderClass(Napi::Env env, Napi::Object exports) {
  DefineObjectClass<IAudioAddonRender>(env, exports, kRenderClass, CreateAudioRender);
}

void RegisterAudioRenderListenerClass(Napi::Env env, Napi::Object exports) {
  DefineListenerClass<IAudioAddonRenderListener, NodeIAudioRenderListener>(env, exports);
}

}  // namespace voice
