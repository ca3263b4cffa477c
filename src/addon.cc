// Module registration: publishes the JavaScript surface of one environment in its fixed order,
// starts the environment's dispatcher and stops what belongs to it when the environment is torn
// down.
#include "addon.h"

#include <uv.h>

#include <atomic>

#include "bindings/capture_binding.h"
#include "bindings/log_binding.h"
#include "bindings/render_binding.h"
#include "bindings/stream_binding.h"
#include "module/addon_env.h"
#include "module/host_binding.h"
#include "module/js_dispatcher_control.h"

namespace voice {
namespace {

std::atomic<int32_t> g_env_count{0};

// Runs as an asynchronous cleanup hook so that the environment (a Worker's above all) keeps
// its loop running until libuv has released the dispatcher's handle.
void CleanupModule(napi_async_cleanup_hook_handle hook, void* arg) {
  AddonEnv* state = static_cast<AddonEnv*>(arg);
  if (g_env_count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    ReleaseLogListener();  // forwarding stops, then the listener goes
  } else {
    // The listener's reference belongs to this environment and must go with it.
    ReleaseLogListener(state->dispatcher.get());
  }
  CloseJsThreadDispatcher(state->dispatcher.get(),
                          [hook] { napi_remove_async_cleanup_hook(hook); });
}

}  // namespace

bool InitModule(Napi::Env env, Napi::Object exports) {
  // A host that lacks part of Node-API or libuv gets an Error naming it, before any other call.
  if (!BindToHostProcess(env)) return false;
  AddonEnv& state = AddonEnv::Create(env);

  // Each step publishes one class (the last one the NodeIAudioLog object) on `exports`; their
  // order is the order of the module's keys. The result callbacks behind the promises of
  // GetWaveBuffer, GetCurrentPosition and GetDuration are native only: nothing publishes them.
  using Step = void (*)(Napi::Env, Napi::Object);
  static constexpr Step kSteps[] = {
      RegisterAudioCaptureClass,               // NodeIAudioCapture
      RegisterAudioRenderClass,                // NodeIAudioRender
      RegisterAudioRenderListenerClass,        // NodeIAudioRenderListener
      RegisterStreamCaptureClass,              // NodeIStreamCapture
      RegisterStreamChunkListenerClass,        // NodeIStreamChunkListener
      RegisterStreamWaveListenerClass,         // NodeIStreamWaveListener
      RegisterStreamDeviceEventListenerClass,  // NodeIStreamDeviceEventListener
      RegisterLogListenerClass,                // NodeIAudioLogListener
      RegisterLogObject,                       // NodeIAudioLog
  };
  for (Step step : kSteps) step(env, exports);

  uv_loop_t* loop = nullptr;
  if (napi_get_uv_event_loop(env, &loop) == napi_ok && loop != nullptr) {
    state.dispatcher = InitJsThreadDispatcher(env, loop);
  }
  g_env_count.fetch_add(1, std::memory_order_acq_rel);
  napi_add_async_cleanup_hook(env, CleanupModule, &state, nullptr);
  return true;
}

int32_t EnvironmentCount() { return g_env_count.load(std::memory_order_acquire); }

}  // namespace voice
