#include "bindings/stream_binding.h"

#include "bindings/binding_conventions.h"

namespace voice {
namespace {

class NodeIStreamChunkListener final
    : public ListenerWrapper<IAudioAddonStreamChunkListener, NodeIStreamChunkListener> {
 public:
  static constexpr const char* kClassName = "NodeIStreamChunkListener";
  using ListenerWrapper::ListenerWrapper;

  void OnChunkReady(const std::string& path, int32_t chunk_index, int32_t offset, int32_t file_size,
                    int32_t duration_ms, int32_t start_ms, int32_t end_ms, int32_t is_last) override {
    Deliver("OnChunkReady", [&](napi_env env, napi_value* argv) {
      napi_create_string_utf8(env, path.data(), path.size(), &argv[0]);
      const int32_t numbers[] = {chunk_index, offset, file_size, duration_ms, start_ms, end_ms, is_last};
      for (size_t i = 0; i < 7; ++i) napi_create_int32(env, numbers[i], &argv[i + 1]);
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
      napi_create_int32(env, index, &argv[0]);
      argv[1] = NewNumberArray(env, values.data(), values.size());
      return 2;
    });
  }
};

class NodeIStreamDeviceEventListener final
    : public ListenerWrapper<IAudioAddonStreamDeviceEventListener, NodeIStreamDeviceEventListener> {
 public:
  static constexpr const char* kClassName = "NodeIStreamDeviceEventListener";
  using ListenerWrapper::ListenerWrapper;

  void OnDeviceEvent(int32_t event, int32_t is_input) override {
    Deliver("OnDeviceEvent", [&](napi_env env, napi_value* argv) {
      napi_create_int32(env, event, &argv[0]);
      napi_create_int32(env, is_input, &argv[1]);
      return 2;
    });
  }
};

}  // namespace

void RegisterStreamChunkListenerClass(Napi::Env env, Napi::Object exports) {
  DefineListenerClass<IAudioAddonStreamChunkListener, NodeIStreamChunkListener>(env, exports);
}

void RegisterStreamWaveListenerClass(Napi::Env env, Napi::Object exports) {
  DefineListenerClass<IAudioAddonStreamWaveListener, NodeIStreamWaveListener>(env, exports);
}

void RegisterStreamDeviceEventListenerClass(Napi::Env env, Napi::Object exports) {
  DefineListenerClass<IAudioAddonStreamDeviceEventListener, NodeIStreamDeviceEventListener>(env, exports);
}

}  // namespace voice
