// The pattern every JavaScript class follows, so that a class is a table plus the logic of its
// own methods:
// - object classes: a method table (name, exact argument count, count text, body) from which
//   the constructor, the prototype and every guard and error text are made;
// - listener wrappers: a base that owns the implementation reference and delivers events;
// - promise results: a base that holds a promise's resolve function and never leaves its
//   promise pending while the environment runs;
// - attaching native objects to JavaScript objects under a class tag and fetching them back;
// - JavaScript access for code that runs in dispatcher tasks, safe while an environment stops.
#pragma once

#include <napi.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "bindings/binding_tags.h"
#include "bindings/js_object_ref.h"
#include "module/addon_env.h"
#include "module/js_dispatcher.h"
#include "module/js_pending_work.h"

namespace voice {

// Throws `message` as a JavaScript Error (never a TypeError).
[[noreturn]] void ThrowBindingError(Napi::Env env, const std::string& message);

bool IsObjectOrFunction(Napi::Value value);

// Node-API conversions; a value of the wrong type throws the TypeError Node-API reports.
int32_t ArgInt32(const Napi::CallbackInfo& info, size_t index);
double ArgDouble(const Napi::CallbackInfo& info, size_t index);
std::string ArgUtf8(const Napi::CallbackInfo& info, size_t index);

// One row of a function table: a plain function with no guards of its own (the test build's
// hooks). DefineFunctions sets each on `target` under its name, in order.
struct FunctionRow {
  const char* name;
  Napi::Value (*callback)(const Napi::CallbackInfo&);
};
void DefineFunctions(Napi::Env env, Napi::Object target,
                     std::initializer_list<FunctionRow> functions);

// ---- Attached native objects ----

// Attaches one shared owner of `native` to `object`. A failed attach leaves an object from
// which nothing can be fetched.
template <class T>
void AttachNative(Napi::Env env, Napi::Object object, std::shared_ptr<T> native) {
  auto* holder = new std::shared_ptr<T>(std::move(native));
  auto finalize = [](napi_env, void* data, void*) {
    delete static_cast<std::shared_ptr<T>*>(data);
  };
  if (napi_wrap(env, object, holder, finalize, nullptr, nullptr) != napi_ok) {
    delete holder;
    return;
  }
  napi_type_tag_object(env, object, &BindingClass<T>::kTag);
}

// A new owner of the native T attached to `value`, or empty when it carries none (or one of
// another class). Never throws.
template <class T>
std::shared_ptr<T> FetchNative(napi_env env, napi_value value) {
  napi_valuetype type;
  if (napi_typeof(env, value, &type) != napi_ok || (type != napi_object && type != napi_function)) {
    return {};
  }
  bool tagged = false;
  if (napi_check_object_type_tag(env, value, &BindingClass<T>::kTag, &tagged) != napi_ok ||
      !tagged) {
    return {};
  }
  void* data = nullptr;
  if (napi_unwrap(env, value, &data) != napi_ok || data == nullptr) return {};
  return *static_cast<std::shared_ptr<T>*>(data);
}

// ---- JavaScript access from dispatcher tasks ----
//
// A call that can run JavaScript fails without an exception when the environment is stopping
// (process.exit() in a Worker, worker.terminate()). These helpers turn that into
// JsEnvironmentStopping, which ends the batch quietly, and a JavaScript exception into
// JsExceptionPending, which leaves it pending for the drain (or the calling method) to raise;
// node-addon-api's own wrappers would abort the process in both cases.

// Throws as described when `status` is not napi_ok.
void CheckJsCall(napi_env env, napi_status status);
napi_value GetNamed(napi_env env, napi_value object, const char* name);
void SetNamed(napi_env env, napi_value object, const char* name, napi_value value);
// Calls `fn` with `self` as this; the result is ignored.
void CallFunction(napi_env env, napi_value self, napi_value fn, size_t argc,
                  const napi_value* argv);
// New JavaScript values, each creation checked as above.
napi_value NewObject(napi_env env);
napi_value NewInt32(napi_env env, int32_t value);
napi_value NewDouble(napi_env env, double value);
napi_value NewUtf8(napi_env env, const std::string& text);
// A plain array of numbers, one per element of `data`, with its length preset.
template <class T>
napi_value NewNumberArray(napi_env env, const T* data, size_t count) {
  napi_value array;
  CheckJsCall(env, napi_create_array_with_length(env, count, &array));
  for (size_t i = 0; i < count; ++i) {
    napi_value number = NewDouble(env, static_cast<double>(data[i]));
    CheckJsCall(env, napi_set_element(env, array, static_cast<uint32_t>(i), number));
  }
  return array;
}

// ---- Reachability ----
//
// No native reference to a listener implementation keeps it alive: the implementation is kept
// by the JavaScript object that holds it (the wrapper; the render object whose slot holds the
// wrapper), through an entry that lives exactly as long as that holder. Cycles through an
// implementation are then collected with the objects in them.

// JavaScript thread: `holder` keeps `value` reachable from now on, in place of what it kept.
void KeepReachable(Napi::Env env, napi_value holder, napi_value value);
// JavaScript thread: `holder` keeps nothing reachable any more.
void StopKeeping(Napi::Env env, napi_value holder);

// ---- Object classes ----
//
// Each binding file names its method table kMethods and its class table kClass, and the body
// of each method <Method>Body; a body shared by several methods is a template named for what
// they share. A body fetches its native object with call.Self<Interface>().

class MethodCall;

// One row of a method table: one prototype method. `arg_count` is the exact count the method
// takes (kUncounted: not checked); `count_error` is thrown verbatim when the call has another
// count.
struct MethodRow {
  const char* name;
  int arg_count;
  const char* count_error;
  Napi::Value (*body)(MethodCall& call);
};
constexpr int kUncounted = -1;

// A class table: the class's names and its method table.
struct ClassTable {
  const char* name;            // the constructor's name, also the start of every error text
  const char* interface_name;  // the native interface named by the not-valid errors
  const MethodRow* methods;    // in prototype order
  size_t method_count;
};

template <size_t N>
constexpr ClassTable MakeClassTable(const char* name, const char* interface_name,
                                    const MethodRow (&methods)[N]) {
  return {name, interface_name, methods, N};
}

// One call of a table method, after its count was checked. Convert every argument before
// fetching the native object: a wrong type throws Node-API's TypeError first.
class MethodCall {
 public:
  MethodCall(const Napi::CallbackInfo& info, const ClassTable& cls, const MethodRow& row)
      : info_(info), cls_(cls), row_(row) {}

  Napi::Env Env() const { return info_.Env(); }
  const Napi::CallbackInfo& Info() const { return info_; }
  int32_t Int32(size_t index) const { return ArgInt32(info_, index); }
  double Double(size_t index) const { return ArgDouble(info_, index); }
  std::string Utf8(size_t index) const { return ArgUtf8(info_, index); }

  // The native object of `this`, or "<Class>::<Method> : implementation of <Interface> is not
  // valid".
  template <class T>
  std::shared_ptr<T> Self() const {
    std::shared_ptr<T> native = FetchNative<T>(Env(), info_.This());
    if (native == nullptr)
      Fail(std::string(" : implementation of ") + cls_.interface_name + " is not valid");
    return native;
  }

  // The listener wrapper passed as argument `index`: "<Class>::<Method> argument must be an
  // object" when it is neither an object nor a function, "<Class>::<Method> : listener is not
  // valid" when it carries no native L.
  template <class L>
  std::shared_ptr<L> Listener(size_t index) const {
    if (!IsObjectOrFunction(info_[index])) Fail(" argument must be an object");
    std::shared_ptr<L> listener = FetchNative<L>(Env(), info_[index]);
    if (listener == nullptr) Fail(" : listener is not valid");
    return listener;
  }

  // The native L carried by argument `index`, or empty for anything else. Never throws.
  template <class L>
  std::shared_ptr<L> OptionalListener(size_t index) const {
    return FetchNative<L>(Env(), info_[index]);
  }

 private:
  [[noreturn]] void Fail(const std::string& suffix) const;

  const Napi::CallbackInfo& info_;
  const ClassTable& cls_;
  const MethodRow& row_;
};

// The body of every isNull method.
template <class T>
Napi::Value IsNullBody(MethodCall& call) {
  return Napi::Boolean::New(call.Env(), FetchNative<T>(call.Env(), call.Info().This()) == nullptr);
}

// Throws "<name> function can only be called as constructor (use New)" unless `info` is a
// construct call.
void RequireConstructCall(const Napi::CallbackInfo& info, const char* name);

// Puts the methods of `cls` (if any) on the prototype of `ctor` in order, keeps a reference to
// it for the environment's life and publishes it on `exports` under `name`.
void PublishClass(Napi::Env env, Napi::Object exports, const char* name, Napi::Function ctor,
                  const ClassTable* cls);

// Publishes a plain object (not a constructor) under `cls.name` whose own properties are the
// methods of `cls` in order, each with its count guard; the methods ignore their `this`.
void PublishFunctionObject(Napi::Env env, Napi::Object exports, const ClassTable& cls);

// Registers an object class: its constructor makes the native object with `factory` (given the
// environment's dispatcher), attaches it to `this` and returns `this`.
template <class T>
void DefineObjectClass(Napi::Env env, Napi::Object exports, const ClassTable& table,
                       std::shared_ptr<T> (*factory)(JsDispatcherRef)) {
  const ClassTable* cls = &table;
  auto construct = [cls, factory](const Napi::CallbackInfo& info) -> Napi::Value {
    RequireConstructCall(info, cls->name);
    AttachNative<T>(info.Env(), info.This().As<Napi::Object>(),
                    factory(AddonEnv::Of(info.Env()).dispatcher));
    return info.This();
  };
  PublishClass(env, exports, table.name, Napi::Function::New(env, construct, table.name), cls);
}

// ---- Listener wrappers ----

// The constructor-call and missing-implementation checks of a listener wrapper class; returns
// the implementation object.
Napi::Value RequireListenerImpl(const Napi::CallbackInfo& info, const char* className);

// The implementation object behind `impl` for a delivery; false when it is released,
// collected or neither an object nor a function.
bool ListenerImpl(const JsObjectRef& impl, napi_value* self);

// The native side of a listener wrapper class: `Self` derives from ListenerWrapper<Interface,
// Self>, names its class in kClassName and implements the interface's event with Deliver.
// The implementation is referenced weakly: its wrapper object keeps it reachable
// (DefineListenerClass), and so does whatever JavaScript object holds the wrapper for native
// code that must deliver after the wrapper object is gone. The reference goes on its home
// JavaScript thread whichever thread drops the wrapper's last owner.
template <class Interface, class Self>
class ListenerWrapper : public Interface {
 public:
  ListenerWrapper(Napi::Env env, Napi::Value impl) : impl_(env, impl, 0) {}

  // JavaScript thread: the implementation, or empty once it was collected.
  Napi::Value Implementation() const { return impl_.Value(); }

 protected:
  // On the JavaScript thread: calls the implementation's `method` with the implementation as
  // this and the arguments that `build(env, argv)` stores (returning their count, at most 8),
  // built only once the method is found. A released implementation throws "<Class>::<method>
  // fail to retrieve node implementation"; a collected one, which no JavaScript object holds
  // any more, and a missing method are skipped.
  template <class Build>
  void Deliver(const char* method, Build&& build) {
    napi_env env = impl_.Env();
    Napi::HandleScope scope(impl_.Env());
    napi_value self;
    if (!ListenerImpl(impl_, &self)) {
      if (!impl_.IsReleased()) return;
      ThrowBindingError(impl_.Env(), std::string(Self::kClassName) + "::" + method +
                                         " fail to retrieve node implementation");
    }
    napi_value fn = GetNamed(env, self, method);
    napi_valuetype type;
    if (napi_typeof(env, fn, &type) != napi_ok || type != napi_function) return;
    napi_value argv[8];
    size_t argc = build(env, argv);
    CallFunction(env, self, fn, argc, argv);
  }

  JsObjectRef impl_;
};

// Registers the listener wrapper class `Wrapper` (which implements `Interface`): its
// constructor checks for new and an implementation, attaches a new Wrapper and keeps the
// implementation reachable from the wrapper object.
template <class Interface, class Wrapper>
void DefineListenerClass(Napi::Env env, Napi::Object exports) {
  auto construct = [](const Napi::CallbackInfo& info) -> Napi::Value {
    Napi::Value impl = RequireListenerImpl(info, Wrapper::kClassName);
    AttachNative<Interface>(info.Env(), info.This().As<Napi::Object>(),
                            std::make_shared<Wrapper>(info.Env(), impl));
    KeepReachable(info.Env(), info.This(), impl);
    return info.This();
  };
  PublishClass(env, exports, Wrapper::kClassName,
               Napi::Function::New(env, construct, Wrapper::kClassName), nullptr);
}

// ---- Promise results ----

// Holds the resolve function of one promise and through it the environment that made it.
// Settled on that JavaScript thread only. Destroyed unsettled, on any thread, it posts the
// default settlement there and makes no Node-API call itself, so no promise stays pending
// while its environment runs; a promise still pending when the environment ends lets go of
// its resolve function with the environment. Until it is settled the environment's event loop
// stays alive, so the answer is not lost to an exit.
class PromiseSettler {
 public:
  using MakeValue = napi_value (*)(napi_env env);

  PromiseSettler(Napi::Env env, MakeValue make_default);
  PromiseSettler(const PromiseSettler&) = delete;
  PromiseSettler& operator=(const PromiseSettler&) = delete;
  virtual ~PromiseSettler();

  // The promise; valid in the handle scope of the call that made this object.
  Napi::Promise Promise() const { return Napi::Promise(env_, promise_); }

 protected:
  // JavaScript thread only; a second settlement is ignored.
  void Resolve(napi_value value);
  napi_env Env() const { return env_; }

 private:
  napi_env env_;
  napi_value promise_ = nullptr;
  MakeValue make_default_;
  std::unique_ptr<JsObjectRef> resolve_;  // until the promise is settled
  JsPendingWork pending_;                 // likewise
};

// A result callback interface answered through a promise.
template <class Interface>
class PromiseResult : public Interface, public PromiseSettler {
 public:
  using PromiseSettler::PromiseSettler;
};

}  // namespace voice
