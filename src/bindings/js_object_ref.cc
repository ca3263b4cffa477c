/*
 * Each reference lives as an entry in its environment's shared table; reading and pinning go
 * through that entry, which is empty once released or once the environment has ended.
 */
#include "bindings/js_object_ref.h"

#include "module/addon_env.h"

namespace voice {
namespace {

napi_ref NewReference(Napi::Env env, Napi::Value value, uint32_t count) {
  napi_ref ref = nullptr;
  NAPI_THROW_IF_FAILED(env, napi_create_reference(env, value, count, &ref), nullptr);
  return ref;
}

}  // namespace

JsObjectRef::JsObjectRef(Napi::Env env, Napi::Value value, uint32_t count)
    : JsObjectRef(env, NewReference(env, value, count)) {}

JsObjectRef::JsObjectRef(Napi::Env env, napi_ref ref) : env_(env) {
  AddonEnv& state = AddonEnv::Of(env);
  home_ = state.dispatcher;
  table_ = state.references;
  table_->Add(&entry_, ref);
}

Napi::Value JsObjectRef::Value() const {
  napi_ref ref = entry_.Get();
  if (ref == nullptr) return Napi::Value();
  // Stays null when a weakly held object was collected, so the result is empty then too.
  napi_value value = nullptr;
  NAPI_THROW_IF_FAILED(env_, napi_get_reference_value(env_, ref, &value), Napi::Value());
  return Napi::Value(env_, value);
}

void JsObjectRef::Pin() {
  napi_ref ref = entry_.Get();
  // Without the flag, a second Pin would raise the count from 1 to 2.
  if (ref == nullptr || pinned_) return;
  uint32_t count = 0;
  if (napi_reference_ref(env_, ref, &count) == napi_ok) pinned_ = true;
}

void JsObjectRef::Release() { table_->Remove(&entry_, home_); }

}  // namespace voice
