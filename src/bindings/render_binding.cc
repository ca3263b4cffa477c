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
  napi_value object = NewObject(env);
  SetNamed(env, object, name, NewInt32(env, value));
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
using NodeIGetCurrentPositionResultCallback =
    NumberResult<IGetCurrentPositionResultCallback, kCurrentPosition>;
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

// The render object keeps the implementation of the listener in its slot reachable, so the
// slot delivers after JavaScript dropped the wrapper, and a cycle through the implementation
// back to the render object is collected.
void KeepSlotImplementation(MethodCall& call,
                            const std::shared_ptr<IAudioAddonRenderListener>& listener) {
  napi_value render = call.Info().This();
  Napi::Value impl;
  // Only NodeIAudioRenderListener attaches this class's tag.
  if (listener != nullptr)
    impl = static_cast<NodeIAudioRenderListener*>(listener.get())->Implementation();
  if (impl.IsEmpty()) {
    StopKeeping(call.Env(), render);
  } else {
    KeepReachable(call.Env(), render, impl);
  }
}

Napi::Value AddAudioRenderListenerBody(MethodCall& call) {
  // Anything but a NodeIAudioRenderListener gives an empty reference, which clears the slot.
  auto listener = call.OptionalListener<IAudioAddonRenderListener>(0);
  call.Self<IAudioAddonRender>()->AddAudioRenderListener(listener);
  KeepSlotImplementation(call, listener);
  return call.Env().Undefined();
}

Napi::Value RemoveAudioRenderListenerBody(MethodCall& call) {
  auto listener = call.OptionalListener<IAudioAddonRenderListener>(0);
  call.Self<IAudioAddonRender>()->RemoveAudioRenderListener(listener);
  KeepSlotImplementation(call, nullptr);
  return call.Env().Undefined();
}

Napi::Value InitBody(MethodCall& call) {
  std::string path = call.Utf8(0);
  int32_t file_type = call.Int32(1);
  return Napi::Boolean::New(call.Env(), call.Self<IAudioAddonRender>()->Init(path, file_type));
}

Napi::Value RenderStartBody(MethodCall& call) {
  call.Self<IAudioAddonRender>()->RenderStart();
  return call.Env().Undefined();
}

Napi::Value RenderPauseBody(MethodCall& call) {
  call.Self<IAudioAddonRender>()->RenderPause();
  return call.Env().Undefined();
}

Napi::Value RenderStopBody(MethodCall& call) {
  call.Self<IAudioAddonRender>()->RenderStop();
  return call.Env().Undefined();
}

Napi::Value SetVolumeBody(MethodCall& call) {
  float volume = NearestFloat(call.Double(0));
  call.Self<IAudioAddonRender>()->SetVolume(volume);
  return call.Env().Undefined();
}

Napi::Value SetCurrentPositionBody(MethodCall& call) {
  int32_t position = call.Int32(0);
  call.Self<IAudioAddonRender>()->SetCurrentPosition(position);
  return call.Env().Undefined();
}

// Makes the promise and its callback, then hands the callback to `ask` on the native object.
template <class Callback>
Napi::Value Query(MethodCall& call,
                  void (*ask)(IAudioAddonRender& render, std::shared_ptr<Callback> callback)) {
  auto callback = std::make_shared<Callback>(call.Env());
  Napi::Promise promise = callback->Promise();
  // Without a native object the error is thrown and the promise dropped; it resolves with 0.
  ask(*call.Self<IAudioAddonRender>(), std::move(callback));
  return promise;
}

Napi::Value GetCurrentPositionBody(MethodCall& call) {
  return Query<NodeIGetCurrentPositionResultCallback>(
      call, [](IAudioAddonRender& render,
               std::shared_ptr<NodeIGetCurrentPositionResultCallback> callback) {
        render.GetCurrentPosition(callback);
      });
}

Napi::Value GetDurationBody(MethodCall& call) {
  return Query<NodeIGetDurationResultCallback>(
      call,
      [](IAudioAddonRender& render, std::shared_ptr<NodeIGetDurationResultCallback> callback) {
        render.GetDuration(callback);
      });
}

// The count texts say "needs 1 arguments" word for word: callers match on them.
constexpr MethodRow kMethods[] = {
    {"AddAudioRenderListener", 1, "NodeIAudioRender::AddAudioRenderListener needs 1 arguments",
     AddAudioRenderListenerBody},
    {"RemoveAudioRenderListener", 1,
     "NodeIAudioRender::RemoveAudioRenderListener needs 1 arguments",
     RemoveAudioRenderListenerBody},
    {"Init", 2, "NodeIAudioRender::Init needs 2 arguments", InitBody},
    {"RenderStart", 0, "NodeIAudioRender::RenderStart needs 0 arguments", RenderStartBody},
    {"RenderPause", 0, "NodeIAudioRender::RenderPause needs 0 arguments", RenderPauseBody},
    {"RenderStop", 0, "NodeIAudioRender::RenderStop needs 0 arguments", RenderStopBody},
    {"SetVolume", 1, "NodeIAudioRender::SetVolume needs 1 arguments", SetVolumeBody},
    {"SetCurrentPosition", 1, "NodeIAudioRender::SetCurrentPosition needs 1 arguments",
     SetCurrentPositionBody},
    {"GetCurrentPosition", 0, "NodeIAudioRender::GetCurrentPosition needs 0 arguments",
     GetCurrentPositionBody},
    {"GetDuration", 0, "NodeIAudioRender::GetDuration needs 0 arguments", GetDurationBody},
    {"isNull", kUncounted, nullptr, IsNullBody<IAudioAddonRender>},
};
constexpr ClassTable kClass = MakeClassTable("NodeIAudioRender", "IAudioAddonRender", kMethods);

}  // namespace

void RegisterAudioRenderClass(Napi::Env env, Napi::Object exports) {
  DefineObjectClass<IAudioAddonRender>(env, exports, kClass, CreateAudioRender);
}

void RegisterAudioRenderListenerClass(Napi::Env env, Napi::Object exports) {
  DefineListenerClass<IAudioAddonRenderListener, NodeIAudioRenderListener>(env, exports);
}

}  // namespace voice
