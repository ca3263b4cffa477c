// The pattern every JavaScript class follows: publishing a class, attaching a native object
// to a JavaScript object under a class tag and fetching it back, the argument guards, and
// the constructor of listener wrappers.
#pragma once

#include <napi.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "bindings/js_object_ref.h"

namespace voice {

// Each attached native type names the tag that marks its JavaScript objects:
//   template <> struct BindingClass<IAudioAddonLogListener> {
//     static constexpr napi_type_tag kTag = {0x..., 0x...};
//   };
template <class T>
struct BindingClass;

// Throws `message` as a JavaScript Error (never a TypeError).
[[noreturn]] void ThrowBindingError(Napi::Env env, const std::string& message);

bool IsObjectOrFunction(Napi::Value value);

void RequireArgCount(const Napi::CallbackInfo& info, size_t count, const char* message);

// Node-API conversions; a value of the wrong type throws the TypeError Node-API reports.
int32_t ArgInt32(const Napi::CallbackInfo& info, size_t index);
double ArgDouble(const Napi::CallbackInfo& info, size_t index);
std::string ArgUtf8(const Napi::CallbackInfo& info, size_t index);

// Attaches one shared owner of `native` to `object`. A failed attach leaves an object from
// which nothing can be fetched.
template <class T>
void AttachNative(Napi::Env env, Napi::Object object, std::shared_ptr<T> native) {
  auto* holder = new std::shared_ptr<T>(std::move(native));
  auto finalize = [](napi_env, void* data, void*) { delete static_cast<std::shared_ptr<T>*>(data); };
  if (napi_wrap(env, object, holder, finalize, nullptr, nullptr) != napi_ok) {
    delete holder;
    return;
  }
  napi_type_tag_object(env, object, &BindingClass<T>::kTag);
}

// A new owner of the native T attached to `value`, or empty when it carries none (or one of
// another class). Never throws.
template <class T>
std::shared_ptr<T> FetchNative(Napi::Env env, napi_value value) {
  napi_valuetype type;
  if (napi_typeof(env, value, &type) != napi_ok || (type != napi_object && type != napi_function)) {
    return {};
  }
  bool tagged = false;
  if (napi_check_object_type_tag(env, value, &BindingClass<T>::kTag, &tagged) != napi_ok || !tagged) {
    return {};
  }
  void* data = nullptr;
  if (napi_unwrap(env, value, &data) != napi_ok || data == nullptr) return {};
  return *static_cast<std::shared_ptr<T>*>(data);
}

// The native T attached to `this`, or the method's not-valid error.
template <class T>
std::shared_ptr<T> RequireThis(const Napi::CallbackInfo& info, const char* notValid) {
  std::shared_ptr<T> native = FetchNative<T>(info.Env(), info.This());
  if (native == nullptr) ThrowBindingError(info.Env(), notValid);
  return native;
}

// The listener wrapper passed as argument `index`: an object or function carrying a native T.
template <class T>
std::shared_ptr<T> RequireListenerArg(const Napi::CallbackInfo& info, size_t index,
                                      const char* kindError, const char* notValid) {
  if (!IsObjectOrFunction(info[index])) ThrowBindingError(info.Env(), kindError);
  std::shared_ptr<T> listener = FetchNative<T>(info.Env(), info[index]);
  if (listener == nullptr) ThrowBindingError(info.Env(), notValid);
  return listener;
}

struct MethodSpec {
  const char* name;
  Napi::Value (*callback)(const Napi::CallbackInfo&);
};

// Creates the constructor `name`, puts `methods` on its prototype in order, keeps a reference
// to it for the environment's life and publishes it on `exports` (unless `publish` is false).
void DefineClass(Napi::Env env, Napi::Object exports, const char* name,
                 Napi::Value (*constructor)(const Napi::CallbackInfo&),
                 std::initializer_list<MethodSpec> methods, bool publish = true);

// Sets each function on `target` under its name, in order.
void DefineFunctions(Napi::Env env, Napi::Object target, std::initializer_list<MethodSpec> functions);

// The constructor-call and missing-implementation checks of a listener wrapper class; returns
// the implementation object.
Napi::Value RequireListenerImpl(const Napi::CallbackInfo& info, const char* className);

// The body of every listener wrapper constructor: `Wrapper` derives from `Interface` and is
// built from the implementation's reference.
template <class Interface, class Wrapper>
Napi::Value ConstructListener(const Napi::CallbackInfo& info) {
  Napi::Value impl = RequireListenerImpl(info, Wrapper::kClassName);
  AttachNative<Interface>(info.Env(), info.This().As<Napi::Object>(),
                          std::make_shared<Wrapper>(info.Env(), impl));
  return info.This();
}

// Finds the event method on a listener's implementation for a delivery on the JavaScript
// thread. Returns false when the implementation is released, missing or not an object; an
// empty `method` when it lacks the method (which is not an error).
bool FindListenerMethod(const JsObjectRef& impl, const char* name, Napi::Object* self,
                        Napi::Function* method);

// Delivers one event: the named method of the implementation is called with `args`. A missing
// implementation throws `deliveryError`; a missing method is skipped.
void DeliverListenerEvent(const JsObjectRef& impl, const char* name, const char* deliveryError,
                          std::initializer_list<napi_value> args);

}  // namespace voice
