#include "bindings/binding_conventions.h"

namespace voice {

void ThrowBindingError(Napi::Env env, const std::string& message) {
  throw Napi::Error::New(env, message);
}

bool IsObjectOrFunction(Napi::Value value) {
  return !value.IsEmpty() && (value.IsObject() || value.IsFunction());
}

void CheckJsCall(napi_env env, napi_status status) {
  if (status == napi_ok) return;
  bool pending = false;
  napi_is_exception_pending(env, &pending);
  // Left pending as it is: wrapping it in a Napi::Error could itself need JavaScript.
  if (pending) throw JsExceptionPending{};
  // No exception to show for it: JavaScript can no longer run in this environment.
  if (status == napi_pending_exception || status == napi_generic_failure ||
      status == napi_cannot_run_js) {
    throw JsEnvironmentStopping{};
  }
  throw Napi::Error::New(env);
}

napi_value GetNamed(napi_env env, napi_value object, const char* name) {
  napi_value value;
  CheckJsCall(env, napi_get_named_property(env, object, name, &value));
  return value;
}

void SetNamed(napi_env env, napi_value object, const char* name, napi_value value) {
  CheckJsCall(env, napi_set_named_property(env, object, name, value));
}

void CallFunction(napi_env env, napi_value self, napi_value fn, size_t argc,
                  const napi_value* argv) {
  napi_value result;
  CheckJsCall(env, napi_call_function(env, self, fn, argc, argv, &result));
}

napi_value NewObject(napi_env env) {
  napi_value object;
  CheckJsCall(env, napi_create_object(env, &object));
  return object;
}

napi_value NewInt32(napi_env env, int32_t value) {
  napi_value number;
  CheckJsCall(env, napi_create_int32(env, value, &number));
  return number;
}

napi_value NewDouble(napi_env env, double value) {
  napi_value number;
  CheckJsCall(env, napi_create_double(env, value, &number));
  return number;
}

napi_value NewUtf8(napi_env env, const std::string& text) {
  napi_value string;
  CheckJsCall(env, napi_create_string_utf8(env, text.data(), text.size(), &string));
  return string;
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

namespace {

// The environment's WeakMap and its methods, made at first use from the WeakMap of the time.
AddonEnv& KeepingState(Napi::Env env) {
  AddonEnv& state = AddonEnv::Of(env);
  if (state.kept_by.IsEmpty()) {
    Napi::Function weak_map = env.Global().Get("WeakMap").As<Napi::Function>();
    Napi::Object prototype = weak_map.Get("prototype").As<Napi::Object>();
    Napi::Function set = prototype.Get("set").As<Napi::Function>();
    Napi::Function remove = prototype.Get("delete").As<Napi::Function>();
    state.kept_by = Napi::Persistent(weak_map.New({}));
    state.kept_set = Napi::Persistent(set);
    state.kept_delete = Napi::Persistent(remove);
  }
  return state;
}

}  // namespace

void KeepReachable(Napi::Env env, napi_value holder, napi_value value) {
  AddonEnv& state = KeepingState(env);
  state.kept_set.Call(state.kept_by.Value(), {holder, value});
}

void StopKeeping(Napi::Env env, napi_value holder) {
  AddonEnv& state = KeepingState(env);
  state.kept_delete.Call(state.kept_by.Value(), {holder});
}

void DefineFunctions(Napi::Env env, Napi::Object target,
                     std::initializer_list<FunctionRow> functions) {
  for (const FunctionRow& f : functions)
    target.Set(f.name, Napi::Function::New(env, f.callback, f.name));
}

void MethodCall::Fail(const std::string& suffix) const {
  ThrowBindingError(Env(), std::string(cls_.name) + "::" + row_.name + suffix);
}

void RequireConstructCall(const Napi::CallbackInfo& info, const char* name) {
  if (!info.IsConstructCall()) {
    ThrowBindingError(info.Env(),
                      std::string(name) + " function can only be called as constructor (use New)");
  }
}

namespace {

// The function behind one table method: the count guard, then the body. A body that finds its
// environment stopping returns nothing.
Napi::Function MakeMethod(Napi::Env env, const ClassTable* cls, const MethodRow* row) {
  auto method = [cls, row](const Napi::CallbackInfo& info) -> Napi::Value {
    if (row->arg_count != kUncounted && info.Length() != static_cast<size_t>(row->arg_count)) {
      ThrowBindingError(info.Env(), row->count_error);
    }
    MethodCall call(info, *cls, *row);
    try {
      return row->body(call);
    } catch (const JsEnvironmentStopping&) {
      return Napi::Value();
    } catch (const JsExceptionPending&) {
      return Napi::Value();  // the exception goes to the caller
    }
  };
  return Napi::Function::New(env, method, row->name);
}

}  // namespace

void PublishClass(Napi::Env env, Napi::Object exports, const char* name, Napi::Function ctor,
                  const ClassTable* cls) {
  if (cls != nullptr && cls->method_count != 0) {
    Napi::Object prototype = ctor.Get("prototype").As<Napi::Object>();
    for (size_t i = 0; i < cls->method_count; ++i) {
      const MethodRow* row = &cls->methods[i];
      prototype.Set(row->name, MakeMethod(env, cls, row));
    }
  }
  AddonEnv::Of(env).constructors.push_back(Napi::Persistent(ctor));
  exports.Set(name, ctor);
}

void PublishFunctionObject(Napi::Env env, Napi::Object exports, const ClassTable& cls) {
  Napi::Object object = Napi::Object::New(env);
  for (size_t i = 0; i < cls.method_count; ++i) {
    object.Set(cls.methods[i].name, MakeMethod(env, &cls, &cls.methods[i]));
  }
  exports.Set(cls.name, object);
}

Napi::Value RequireListenerImpl(const Napi::CallbackInfo& info, const char* className) {
  RequireConstructCall(info, className);
  Napi::Value impl = info[0];
  if (!IsObjectOrFunction(impl)) {
    ThrowBindingError(info.Env(),
                      std::string(className) + "::New requires an implementation from node");
  }
  return impl;
}

bool ListenerImpl(const JsObjectRef& impl, napi_value* self) {
  Napi::Value value = impl.Value();
  if (!IsObjectOrFunction(value)) return false;
  *self = value;
  return true;
}

namespace {

// The executor of every promise result: references its resolve function for the state it
// serves (a value it was given does not outlive the call).
napi_value KeepResolve(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value resolve = nullptr;
  void* state = nullptr;
  if (napi_get_cb_info(env, info, &argc, &resolve, nullptr, &state) == napi_ok && argc >= 1) {
    napi_create_reference(env, resolve, 1, &static_cast<AddonEnv*>(state)->executor_resolve);
  }
  return nullptr;
}

// A pending promise of the environment's Promise class, and its resolve function. Not a
// deferred: Node-API frees a deferred only by settling it, which it refuses once the
// environment is ending, while a reference to the resolve function can always be deleted.
napi_value NewPromise(Napi::Env env, napi_ref* resolve) {
  AddonEnv& state = AddonEnv::Of(env);
  if (state.promise_class.IsEmpty()) {
    // The class of the promises Node-API makes, whatever the global Promise is by now.
    Napi::Promise::Deferred probe = Napi::Promise::Deferred::New(env);
    Napi::Value cls = probe.Promise().Get("constructor");
    probe.Resolve(env.Undefined());
    napi_value executor;
    NAPI_THROW_IF_FAILED(
        env,
        napi_create_function(env, "executor", NAPI_AUTO_LENGTH, KeepResolve, &state, &executor),
        nullptr);
    state.promise_class = Napi::Persistent(cls.As<Napi::Function>());
    state.promise_executor = Napi::Persistent(Napi::Function(env, executor));
  }
  Napi::Object promise = state.promise_class.New({state.promise_executor.Value()});
  *resolve = std::exchange(state.executor_resolve, nullptr);
  return promise;
}

// Settles the promise of `resolve` with `value`; nothing once the environment has ended.
void Settle(const JsObjectRef& resolve, napi_value value) {
  napi_env env = resolve.Env();
  Napi::Value fn = resolve.Value();
  if (fn.IsEmpty()) return;
  napi_value undefined;
  CheckJsCall(env, napi_get_undefined(env, &undefined));
  CallFunction(env, undefined, fn, 1, &value);
}

}  // namespace

PromiseSettler::PromiseSettler(Napi::Env env, MakeValue make_default)
    : env_(env), make_default_(make_default) {
  napi_ref resolve = nullptr;
  promise_ = NewPromise(env, &resolve);
  if (resolve == nullptr) ThrowBindingError(env, "the promise gave no resolve function");
  resolve_ = std::make_unique<JsObjectRef>(env, resolve);
  pending_.Begin(AddonEnv::Of(env).dispatcher);
}

PromiseSettler::~PromiseSettler() {
  if (resolve_ == nullptr) return;
  // Only posting here: this may run on any thread.
  JsDispatcherRef home = resolve_->Home();
  // The hold goes with the task: once it has run, or with it when it is dropped.
  PostToJsThread(home, [resolve = std::move(resolve_), make_default = make_default_,
                        pending = std::move(pending_)] {
    Napi::HandleScope scope(resolve->Env());
    Settle(*resolve, make_default(resolve->Env()));
  });
}

void PromiseSettler::Resolve(napi_value value) {
  std::unique_ptr<JsObjectRef> resolve = std::move(resolve_);
  if (resolve != nullptr) Settle(*resolve, value);
  pending_.End();
}

}  // namespace voice
