// What the addon keeps per Node environment: its dispatcher, the references its native code
// holds, and the functions the bindings keep for the environment's life.
#pragma once

#include <napi.h>

#include <memory>
#include <vector>

#include "module/env_references.h"
#include "module/js_dispatcher.h"

namespace voice {

struct AddonEnv {
  JsDispatcherRef dispatcher;
  std::shared_ptr<EnvReferences> references;
  // Kept for the environment's life and never read back. The state is deleted by the
  // environment's instance-data finalizer, where deleting a reference is allowed.
  std::vector<Napi::FunctionReference> constructors;
  // What the promise results are made with: the Promise class, and an executor that leaves a
  // reference to the resolve function it is given in `executor_resolve`.
  Napi::FunctionReference promise_class;
  Napi::FunctionReference promise_executor;
  napi_ref executor_resolve = nullptr;
  // A WeakMap from a JavaScript object to the listener implementation it keeps reachable, and
  // its set and delete methods: what keeps an implementation alive is JavaScript reachability,
  // so cycles through one are collected.
  Napi::ObjectReference kept_by;
  Napi::FunctionReference kept_set;
  Napi::FunctionReference kept_delete;

  explicit AddonEnv(napi_env env) : references(std::make_shared<EnvReferences>(env)) {}
  // The environment has ended: the references still held go with it.
  ~AddonEnv() { references->Close(); }

  // Creates the state as the environment's instance data (JS thread, once per environment).
  static AddonEnv& Create(Napi::Env env);
  // The state of `env`; the addon creates it before anything can ask.
  static AddonEnv& Of(Napi::Env env);
};

}  // namespace voice
