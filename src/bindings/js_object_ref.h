// A reference to a JavaScript object, strong or weak, that may be dropped on any thread:
// Node-API is reached only on the JavaScript thread of the environment that made it, and the
// reference goes with that environment if it is still held when the environment ends.
#pragma once

#include <napi.h>

#include <memory>

#include "module/env_references.h"
#include "module/js_dispatcher.h"

namespace voice {

class JsObjectRef {
 public:
  // On the JavaScript thread: references `value` with count 1, or weakly with count 0 (the
  // value is then empty once the object was collected).
  JsObjectRef(Napi::Env env, Napi::Value value, uint32_t count = 1);
  // On the JavaScript thread: takes over `ref`, a reference with count 1.
  JsObjectRef(Napi::Env env, napi_ref ref);
  JsObjectRef(const JsObjectRef&) = delete;
  JsObjectRef& operator=(const JsObjectRef&) = delete;
  ~JsObjectRef() { Release(); }

  // JavaScript thread only. Empty once released, or once the environment has ended.
  Napi::Value Value() const;
  Napi::Env Env() const { return Napi::Env(env_); }
  bool IsReleased() const { return entry_.Get() == nullptr; }
  const JsDispatcherRef& Home() const { return home_; }

  // JavaScript thread: a weak reference becomes strong (once; later calls change nothing).
  void Pin();

  // Any thread, at most once in effect. On the home JavaScript thread the reference goes at
  // once; elsewhere its deletion waits for that thread, or for the environment's end.
  void Release();

 private:
  napi_env env_;
  JsDispatcherRef home_;
  std::shared_ptr<EnvReferences> table_;
  EnvReferences::Entry entry_;
  bool pinned_ = false;
};

}  // namespace voice
