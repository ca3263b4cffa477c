// A strong reference to a JavaScript object that may be dropped on any thread: Node-API is
// reached only on the JavaScript thread of the environment that made it.
#pragma once

#include <napi.h>

#include <atomic>

#include "module/js_dispatcher.h"

namespace voice {

class JsObjectRef {
 public:
  // On the JavaScript thread: references `value` with count 1.
  JsObjectRef(Napi::Env env, Napi::Value value);
  JsObjectRef(const JsObjectRef&) = delete;
  JsObjectRef& operator=(const JsObjectRef&) = delete;
  ~JsObjectRef() { Release(); }

  // JavaScript thread only. Empty once released.
  Napi::Value Value() const;
  Napi::Env Env() const { return Napi::Env(env_); }
  bool IsReleased() const { return ref_.load(std::memory_order_acquire) == nullptr; }
  const JsDispatcherRef& Home() const { return home_; }

  // Any thread, at most once in effect. On the home JavaScript thread the reference goes at
  // once; elsewhere its deletion is posted there. When the home dispatcher is closed the
  // environment is gone or going and Node frees its references itself.
  void Release();

 private:
  napi_env env_;
  std::atomic<napi_ref> ref_{nullptr};
  JsDispatcherRef home_;
};

}  // namespace voice
