#include "test/hooks/testing_binding.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "addon.h"
#include "test/hooks/bench_hooks.h"
#include "bindings/binding_conventions.h"
#include "test/hooks/test_engine_binding.h"
#include "logging/audio_log.h"
#include "module/addon_env.h"
#include "module/env_references.h"
#include "module/js_dispatcher_control.h"
#include "stream/stream_file.h"

// A listener family of the test build only, built on the shared wrapper pieces exactly as the
// published families are.
class ITestListener {
 public:
  virtual ~ITestListener() = default;
  virtual void OnEvent(int32_t value) = 0;
};

template <>
struct voice::BindingClass<ITestListener> {
  static constexpr napi_type_tag kTag = {0x2b7e151628aed2a6ULL, 0xabf7158809cf4f3cULL};
};

namespace voice {
namespace {

class NodeITestListener final : public ListenerWrapper<ITestListener, NodeITestListener> {
 public:
  static constexpr const char* kClassName = "NodeITestListener";
  using ListenerWrapper::ListenerWrapper;

  void OnEvent(int32_t value) override {
    Deliver("OnEvent", [value](napi_env env, napi_value* argv) {
      napi_create_int32(env, value, &argv[0]);
      return 1;
    });
  }
};

// A result answered through a promise, as the promise-returning methods are.
class ITestResult {
 public:
  virtual ~ITestResult() = default;
  virtual void OnResult(int32_t value) = 0;
};

napi_value TestResultObject(napi_env env, int32_t value) {
  napi_value object;
  napi_value number;
  CheckJsCall(env, napi_create_object(env, &object));
  CheckJsCall(env, napi_create_int32(env, value, &number));
  SetNamed(env, object, "value", number);
  return object;
}

class NodeITestResult final : public PromiseResult<ITestResult> {
 public:
  explicit NodeITestResult(Napi::Env env)
      : PromiseResult(env, [](napi_env e) { return TestResultObject(e, 0); }) {}
  void OnResult(int32_t value) override { Resolve(TestResultObject(Env(), value)); }
};

const JsDispatcherRef& HomeDispatcher(const Napi::CallbackInfo& info) {
  return AddonEnv::Of(info.Env()).dispatcher;
}

// The native owner that tests hand a listener to, standing in for a native object.
std::shared_ptr<ITestListener> g_held_listener;

std::shared_ptr<ITestListener> RequireTestListener(const Napi::CallbackInfo& info) {
  if (!IsObjectOrFunction(info[0])) ThrowBindingError(info.Env(), "argument must be an object");
  std::shared_ptr<ITestListener> listener = FetchNative<ITestListener>(info.Env(), info[0]);
  if (listener == nullptr) ThrowBindingError(info.Env(), "listener is not valid");
  return listener;
}

// holdListener(listener): native code keeps one owner of the wrapper, and the hooks object
// keeps its implementation reachable, as a render object does for its slot.
Napi::Value HoldListener(const Napi::CallbackInfo& info) {
  std::shared_ptr<ITestListener> listener = RequireTestListener(info);
  if (info.This().IsObject()) {
    KeepReachable(info.Env(), info.This(),
                  static_cast<NodeITestListener*>(listener.get())->Implementation());
  }
  g_held_listener = std::move(listener);
  return info.Env().Undefined();
}

// deliverFromThread(value): a native thread posts OnEvent(value) to the held listener.
Napi::Value DeliverFromThread(const Napi::CallbackInfo& info) {
  std::shared_ptr<ITestListener> listener = g_held_listener;
  int32_t value = ArgInt32(info, 0);
  JsDispatcherRef dispatcher = HomeDispatcher(info);
  std::thread([listener, value, dispatcher] {
    PostToJsThread(dispatcher, [listener, value] { listener->OnEvent(value); });
  }).join();
  return info.Env().Undefined();
}

// releaseHeldOnThread(): the held owner is dropped on a native thread.
Napi::Value ReleaseHeldOnThread(const Napi::CallbackInfo& info) {
  if (info.This().IsObject()) StopKeeping(info.Env(), info.This());
  std::thread([listener = std::move(g_held_listener)]() mutable { listener.reset(); }).join();
  return info.Env().Undefined();
}

// promiseFromThread(answer, value): returns a pending promise whose result callback a native
// thread either answers with `value` through the dispatcher (answer true) or drops unanswered
// as its last owner (answer false).
Napi::Value PromiseFromThread(const Napi::CallbackInfo& info) {
  bool answer = info[0].ToBoolean();
  int32_t value = ArgInt32(info, 1);
  auto result = std::make_shared<NodeITestResult>(info.Env());
  Napi::Promise promise = result->Promise();
  JsDispatcherRef dispatcher = HomeDispatcher(info);
  std::thread([result = std::shared_ptr<ITestResult>(std::move(result)), answer, value,
               dispatcher]() mutable {
    if (answer) PostToJsThread(dispatcher, [result, value] { result->OnResult(value); });
    result.reset();
  }).join();
  return promise;
}

// log(level, tag | null, message): one record through the logger.
Napi::Value Log(const Napi::CallbackInfo& info) {
  std::string tag = info[1].IsNull() ? std::string() : ArgUtf8(info, 1);
  AudioLogPrint(static_cast<AudioLogLevel>(ArgInt32(info, 0)),
                info[1].IsNull() ? nullptr : tag.c_str(), "%s", ArgUtf8(info, 2).c_str());
  return info.Env().Undefined();
}

// logFromThreads(threads, perThread, level, tag): each native thread logs "<t>:<i>" in order;
// returns once every thread has finished.
Napi::Value LogFromThreads(const Napi::CallbackInfo& info) {
  int threads = ArgInt32(info, 0);
  int per_thread = ArgInt32(info, 1);
  auto level = static_cast<AudioLogLevel>(ArgInt32(info, 2));
  std::string tag = ArgUtf8(info, 3);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([=, &tag] {
      for (int i = 0; i < per_thread; ++i) AudioLogPrint(level, tag.c_str(), "%d:%d", t, i);
    });
  }
  for (std::thread& th : pool) th.join();
  return info.Env().Undefined();
}

// A task that calls a JavaScript function with numbers and the batch it ran in.
struct CallbackTask {
  std::shared_ptr<JsObjectRef> callback;
  JsDispatcherRef dispatcher;
  int a;
  int b;
  void operator()() const {
    Napi::Env env = callback->Env();
    Napi::HandleScope scope(env);
    Napi::Value fn = callback->Value();
    if (!fn.IsFunction()) return;
    double batch = static_cast<double>(JsDispatcherBatchCount(dispatcher.get()));
    const napi_value argv[] = {Napi::Number::New(env, a), Napi::Number::New(env, b),
                               Napi::Number::New(env, batch)};
    CallFunction(env, env.Undefined(), fn, 3, argv);
  }
};

// post(callback, value): posts from the JavaScript thread; callback(value, 0, batch) runs later.
Napi::Value Post(const Napi::CallbackInfo& info) {
  auto callback = std::make_shared<JsObjectRef>(info.Env(), info[0]);
  const JsDispatcherRef& dispatcher = HomeDispatcher(info);
  PostToJsThread(dispatcher, CallbackTask{callback, dispatcher, ArgInt32(info, 1), 0});
  return info.Env().Undefined();
}

// postFromThreads(threads, perThread, callback): native threads post callback(t, i, batch);
// returns once every thread has posted everything.
Napi::Value PostFromThreads(const Napi::CallbackInfo& info) {
  int threads = ArgInt32(info, 0);
  int per_thread = ArgInt32(info, 1);
  auto callback = std::make_shared<JsObjectRef>(info.Env(), info[2]);
  JsDispatcherRef dispatcher = HomeDispatcher(info);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([=] {
      for (int i = 0; i < per_thread; ++i)
        PostToJsThread(dispatcher, CallbackTask{callback, dispatcher, t, i});
    });
  }
  for (std::thread& th : pool) th.join();
  return info.Env().Undefined();
}

Napi::Value CloseDispatcher(const Napi::CallbackInfo& info) {
  CloseJsThreadDispatcher(HomeDispatcher(info).get());
  return info.Env().Undefined();
}

// limitChunkWrites(bytes): chunk files get `bytes` more bytes of room in all, then their
// writes are short with ENOSPC; a negative value gives them the real disk again. Set it while
// no stream capture records.
Napi::Value LimitChunkWrites(const Napi::CallbackInfo& info) {
  StreamFileLimitRoom(static_cast<int64_t>(ArgDouble(info, 0)));
  return info.Env().Undefined();
}

Napi::Value EnvCount(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), EnvironmentCount());
}

// liveReferences(): references to JavaScript values that native code of any environment made
// and that are not deleted yet.
Napi::Value LiveReferences(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), static_cast<double>(EnvReferences::LiveCount()));
}

Napi::Value BatchCount(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(),
                           static_cast<double>(JsDispatcherBatchCount(HomeDispatcher(info).get())));
}

}  // namespace

void RegisterTestingHooks(Napi::Env env, Napi::Object exports) {
  Napi::Object hooks = Napi::Object::New(env);
  DefineFunctions(env, hooks,
                  {{"log", Log},
                   {"logFromThreads", LogFromThreads},
                   {"post", Post},
                   {"postFromThreads", PostFromThreads},
                   {"closeDispatcher", CloseDispatcher},
                   {"envCount", EnvCount},
                   {"limitChunkWrites", LimitChunkWrites},
                   {"batchCount", BatchCount},
                   {"liveReferences", LiveReferences},
                   {"holdListener", HoldListener},
                   {"deliverFromThread", DeliverFromThread},
                   {"releaseHeldOnThread", ReleaseHeldOnThread},
                   {"promiseFromThread", PromiseFromThread}});
  DefineListenerClass<ITestListener, NodeITestListener>(env, hooks);
  RegisterTestEngineHooks(env, hooks);
  RegisterBenchHooks(env, hooks);
  Napi::Value key =
      env.Global().Get("Symbol").As<Napi::Object>().Get("for").As<Napi::Function>().Call(
          {Napi::String::New(env, "voice-native-addon.testing")});
  napi_property_descriptor prop = {nullptr, key,   nullptr,      nullptr,
                                   nullptr, hooks, napi_default, nullptr};
  NAPI_THROW_IF_FAILED_VOID(env, napi_define_properties(env, exports, 1, &prop));
}

}  // namespace voice
