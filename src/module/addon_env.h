// What the addon keeps per Node environment: its dispatcher and its constructor references.
#pragma once

#include <napi.h>

#include <vector>

#include "module/js_dispatcher.h"

namespace voice {

struct AddonEnv {
  JsDispatcherRef dispatcher;
  // Kept for the environment's life and never read back. The state is deleted by the
  // environment's instance-data finalizer, where deleting a reference is allowed.
  std::vector<Napi::FunctionReference> constructors;

  // Creates the state as the environment's instance data (JS thread, once per environment).
  static AddonEnv& Create(Napi::Env env);
  // The state of `env`; the addon creates it before anything can ask.
  static AddonEnv& Of(Napi::Env env);
};

}  // namespace voice
