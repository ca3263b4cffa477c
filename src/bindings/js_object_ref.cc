#include "bindings/js_object_ref.h"

#include "module/addon_env.h"

namespace voice {
namespace {

napi_ref NewReference(Napi::Env env, Napi::Value value) {
  napi_ref ref = nullptr;
  NAPI_THROW_IF_FAILED(env, napi_create_reference(env, value, 1, &ref), nullptr);
  return ref;
}

}  // namespace

JsObjectRef::JsObjectRef(Napi::Env env, Napi::Value value) : JsObjectRef(env, NewReference(env, value)) {}

JsObjectRef::JsObjectRef(Napi::Env env, napi_ref ref) : env_(env) {
  AddonEnv& state = AddonEnv::Of(env);
  home_ = state.dispatcher;
  table_ = state.references;
  table_->Add(&entry_, ref);
}

Napi::Value JsObjectRef::Value() const {
  napi_ref ref = entry_.Get();
  if (ref == nullptr) return Napi::Value();
  napi_value value = nullptr;
  NAPI_THROW_IF_FAILED(env_, napi_get_reference_value(env_, ref, &value), Napi::Value());
  return Napi::Value(env_, value);
}

void JsObjectRef::Release() { table_->Remove(&entry_, home_); }

}  // namespace voice
