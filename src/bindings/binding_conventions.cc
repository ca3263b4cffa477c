#include "bindings/binding_conventions.h"

#include "module/addon_env.h"

namespace voice {

void ThrowBindingError(Napi::Env env, const std::string& message) {
  throw Napi::Error::New(env, message);
}

bool IsObjectOrFunction(Napi::Value value) {
  return !value.IsEmpty() && (value.IsObject() || value.IsFunction());
}

void RequireArgCount(const Napi::CallbackInfo& info, size_t count, const char* message) {
  if (info.Length() != count) ThrowBindingError(info.Env(), message);
}

int32_t ArgInt32(const Napi::CallbackInfo& info, size_t index) {
  return info[index].As<Napi::Number>().Int32Value();
}

double ArgDouble(const Napi::CallbackInfo& info, size_t index) {
  return info[index].As<Napi::Number>().DoubleValue();
}

std::string ArgUtf8(const Napi::CallbackInfo& info, size_t index) {
  return info[index].As<Napi::String>().Utf8Value();
}

void DefineFunctions(Napi::Env env, Napi::Object target, std::initializer_list<MethodSpec> functions) {
  for (const MethodSpec& f : functions) {
    target.Set(f.name, Napi::Function::New(env, f.callback, f.name));
  }
}

void DefineClass(Napi::Env env, Napi::Object exports, const char* name,
                 Napi::Value (*constructor)(const Napi::CallbackInfo&),
                 std::initializer_list<MethodSpec> methods, bool publish) {
  Napi::Function ctor = Napi::Function::New(env, constructor, name);
  if (methods.size() != 0) {
    DefineFunctions(env, ctor.Get("prototype").As<Napi::Object>(), methods);
  }
  Napi::FunctionReference ref = Napi::Persistent(ctor);
  ref.SuppressDestruct();
  AddonEnv::Of(env).constructors.push_back(std::move(ref));
  if (publish) exports.Set(name, ctor);
}

Napi::Value RequireListenerImpl(const Napi::CallbackInfo& info, const char* className) {
  if (!info.IsConstructCall()) {
    ThrowBindingError(info.Env(), std::string(className) +
                                      " function can only be called as constructor (use New)");
  }
  Napi::Value impl = info[0];
  if (!IsObjectOrFunction(impl)) {
    ThrowBindingError(info.Env(), std::string(className) + "::New requires an implementation from node");
  }
  return impl;
}

bool FindListenerMethod(const JsObjectRef& impl, const char* name, Napi::Object* self,
                        Napi::Function* method) {
  if (impl.IsReleased()) return false;
  Napi::Value value = impl.Value();
  if (!IsObjectOrFunction(value)) return false;
  *self = value.As<Napi::Object>();
  Napi::Value fn = self->Get(name);
  *method = fn.IsFunction() ? fn.As<Napi::Function>() : Napi::Function();
  return true;
}

void DeliverListenerEvent(const JsObjectRef& impl, const char* name, const char* deliveryError,
                          std::initializer_list<napi_value> args) {
  Napi::Object self;
  Napi::Function method;
  if (!FindListenerMethod(impl, name, &self, &method)) ThrowBindingError(impl.Env(), deliveryError);
  if (!method.IsEmpty()) method.Call(self, args);
}

}  // namespace voice
