#include "bindings/capture_binding.h"

#include "bindings/binding_conventions.h"

namespace voice {
namespace {

// The object a GetWaveBuffer promise resolves to: `buffer`, one number per value, then `size`.
napi_value WaveBufferObject(napi_env env, const int8_t* values, size_t count, int32_t size) {
  napi_value object = NewObject(env);
  SetNamed(env, object, "buffer", NewNumberArray(env, values, count));
  SetNamed(env, object, "size", NewInt32(env, size));
  return object;
}

// The settlement of a promise whose callback was never answered: no engine object.
napi_value EmptyWaveBuffer(napi_env env) { return WaveBufferObject(env, nullptr, 0, 0); }

class NodeIGetWaveBufferCallback final : public PromiseResult<IGetWaveBufferCallback> {
 public:
  explicit NodeIGetWaveBufferCallback(Napi::Env env) : PromiseResult(env, EmptyWaveBuffer) {}

  // Called inside GetWaveBuffer, on the JavaScript thread.
  void OnResult(const std::vector<int8_t>& values, uint32_t size) override {
    Napi::HandleScope scope(Napi::Env(Env()));
    Resolve(WaveBufferObject(Env(), values.data(), values.size(), static_cast<int32_t>(size)));
  }
};

Napi::Value InitBody(MethodCall& call) {
  int32_t is_input = call.Int32(0);
  int32_t sample = call.Int32(1);
  int32_t channel = call.Int32(2);
  std::string file_path = call.Utf8(3);
  int32_t file_type = call.Int32(4);
  bool ok = call.Self<IAudioAddonCapture>()->Init(is_input, sample, channel, file_path, file_type);
  return Napi::Boolean::New(call.Env(), ok);
}

Napi::Value CaptureStartBody(MethodCall& call) {
  return Napi::Boolean::New(call.Env(), call.Self<IAudioAddonCapture>()->CaptureStart());
}

Napi::Value CaptureStopBody(MethodCall& call) {
  call.Self<IAudioAddonCapture>()->CaptureStop();
  return call.Env().Undefined();
}

Napi::Value GetWaveBufferBody(MethodCall& call) {
  // Made before the look-up: a failed look-up drops it, and nothing ever sees its promise.
  auto result = std::make_shared<NodeIGetWaveBufferCallback>(call.Env());
  Napi::Promise promise = result->Promise();
  // Answered before the call returns, or dropped with `result` when there is no engine
  // object, which resolves the promise with the empty buffer on a later turn.
  call.Self<IAudioAddonCapture>()->GetWaveBuffer(result);
  return promise;
}

Napi::Value HasMicrophoneBody(MethodCall& call) {
  return Napi::Boolean::New(call.Env(), call.Self<IAudioAddonCapture>()->HasMicrophone());
}

Napi::Value SetDeviceEventListenerBody(MethodCall& call) {
  auto listener = call.Listener<IAudioAddonStreamDeviceEventListener>(0);
  call.Self<IAudioAddonCapture>()->SetDeviceEventListener(listener);
  return call.Env().Undefined();
}

constexpr MethodRow kMethods[] = {
    {"Init", 5, "NodeIAudioCapture::Init needs 5 arguments", InitBody},
    {"CaptureStart", 0, "NodeIAudioCapture::CaptureStart needs 0 arguments", CaptureStartBody},
    {"CaptureStop", 0, "NodeIAudioCapture::CaptureStop needs 0 arguments", CaptureStopBody},
    {"GetWaveBuffer", 0, "NodeIAudioCapture::GetWaveBuffer needs 0 arguments", GetWaveBufferBody},
    {"HasMicrophone", 0, "NodeIAudioCapture::HasMicrophone needs 0 arguments", HasMicrophoneBody},
    {"SetDeviceEventListener", 1, "NodeIAudioCapture::SetDeviceEventListener needs 1 argument",
     SetDeviceEventListenerBody},
    {"isNull", kUncounted, nullptr, IsNullBody<IAudioAddonCapture>},
};

constexpr ClassTable kClass = MakeClassTable("NodeIAudioCapture", "IAudioAddonCapture", kMethods);

}  // namespace

void RegisterAudioCaptureClass(Napi::Env env, Napi::Object exports) {
  DefineObjectClass<IAudioAddonCapture>(env, exports, kClass, CreateAudioCapture);
}

}  // namespace voice
