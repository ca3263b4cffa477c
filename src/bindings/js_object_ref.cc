#include "bindings/js_object_ref.h"

#include "module/addon_env.h"

namespace voice {

JsObjectRef::JsObjectRef(Napi::Env env, Napi::Value value)
    : env_(env), home_(AddonEnv::Of(env).dispatcher) {
  napi_ref ref = nullptr;
  NAPI_THROW_IF_FAILED_VOID(env, napi_create_reference(env, value, 1, &ref));
  ref_.store(ref, std::memory_order_release);
}

Napi::Value JsObjectRef::Value() const {
  napi_ref ref = ref_.load(std::memory_order_acquire);
  if (ref == nullptr) return Napi::Value();
  napi_value value = nullptr;
  NAPI_THROW_IF_FAILED(env_, napi_get_reference_value(env_, ref, &value), Napi::Value());
  return Napi::Value(env_, value);
}

void JsObjectRef::Release() {
  napi_ref ref = ref_.exchange(nullptr, std::memory_order_acq_rel);
  if (ref == nullptr) return;
  if (IsRunningJsThreadOf(home_.get())) {
    napi_delete_reference(env_, ref);
    return;
  }
  PostToJsThread(home_, [env = env_, ref] { napi_delete_reference(env, ref); });
}

}  // namespace voice
