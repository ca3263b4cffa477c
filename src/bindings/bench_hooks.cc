#include "bindings/bench_hooks.h"

#include <uv.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bindings/binding_conventions.h"
#include "logging/audio_log.h"

namespace voice {
namespace {

using Clock = std::chrono::steady_clock;

double NanosSince(Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// One throughput run: `threads` native threads each hand `perThread` tasks to the JavaScript
// thread. A task either only counts (trivial) or calls a JavaScript function with one number
// and counts. The promise resolves with the nanoseconds from the first post to the last run.
class ThroughputRun {
 public:
  ThroughputRun(Napi::Env env, int total, Napi::Value fn) : deferred_(Napi::Promise::Deferred::New(env)), total_(total) {
    if (fn.IsFunction()) fn_ = Napi::Persistent(fn.As<Napi::Function>());
  }

  Napi::Promise Promise() const { return deferred_.Promise(); }
  bool CallsJs() const { return !fn_.IsEmpty(); }
  std::vector<std::thread>& Pool() { return pool_; }

  // The work of one task on the JavaScript thread, with the function given (the TSFN passes
  // its own reference to it); true once the run is complete.
  bool Step(napi_env env, napi_value fn, intptr_t value) {
    if (fn != nullptr) {
      napi_value argv[1];
      napi_value ignored;
      napi_create_double(env, static_cast<double>(value), &argv[0]);
      napi_call_function(env, argv[0], fn, 1, argv, &ignored);
    }
    if (++done_ != total_) return false;
    double ns = NanosSince(start_);
    for (std::thread& th : pool_) th.join();
    deferred_.Resolve(Napi::Number::New(deferred_.Env(), ns));
    return true;
  }

  // A dispatcher task: its own handle scope, as a TSFN call gets one.
  bool StepInScope(intptr_t value) {
    Napi::Env env = deferred_.Env();
    Napi::HandleScope scope(env);
    return Step(env, CallsJs() ? static_cast<napi_value>(fn_.Value()) : nullptr, value);
  }

 private:
  Napi::Promise::Deferred deferred_;
  Napi::FunctionReference fn_;
  int total_;
  int done_ = 0;  // JavaScript thread only
  std::vector<std::thread> pool_;
  Clock::time_point start_ = Clock::now();
};

// benchDispatcher(threads, perThread, fn | undefined)
Napi::Value BenchDispatcher(const Napi::CallbackInfo& info) {
  int threads = ArgInt32(info, 0);
  int per_thread = ArgInt32(info, 1);
  auto* run = new ThroughputRun(info.Env(), threads * per_thread, info[2]);
  JsDispatcherRef dispatcher = AddonEnv::Of(info.Env()).dispatcher;
  Napi::Promise promise = run->Promise();
  for (int t = 0; t < threads; ++t) {
    run->Pool().emplace_back([=] {
      for (int i = 0; i < per_thread; ++i) {
        intptr_t value = static_cast<intptr_t>(t) * per_thread + i;
        PostToJsThread(dispatcher, [run, value] {
          if (run->StepInScope(value)) delete run;
        });
      }
    });
  }
  return promise;
}

// The TSFN's call function: static, no allocation per call; the task's number travels as the
// data pointer.
void CallThroughputStep(Napi::Env env, Napi::Function fn, ThroughputRun* run, void* data) {
  if (env == nullptr) return;  // the function is being torn down
  run->Step(env, run->CallsJs() ? static_cast<napi_value>(fn) : nullptr, reinterpret_cast<intptr_t>(data));
}

using ThroughputTsfn = Napi::TypedThreadSafeFunction<ThroughputRun, void, CallThroughputStep>;

// benchThreadSafeFunction(threads, perThread, fn | undefined)
Napi::Value BenchThreadSafeFunction(const Napi::CallbackInfo& info) {
  int threads = ArgInt32(info, 0);
  int per_thread = ArgInt32(info, 1);
  auto* run = new ThroughputRun(info.Env(), threads * per_thread, info[2]);
  Napi::Function fn = info[2].IsFunction() ? info[2].As<Napi::Function>() : Napi::Function();
  ThroughputTsfn tsfn = ThroughputTsfn::New(info.Env(), fn, "bench", 0, threads, run,
                                            [](Napi::Env, void*, ThroughputRun* r) { delete r; });
  Napi::Promise promise = run->Promise();
  for (int t = 0; t < threads; ++t) {
    run->Pool().emplace_back([=]() mutable {
      for (int i = 0; i < per_thread; ++i) {
        tsfn.NonBlockingCall(reinterpret_cast<void*>(static_cast<intptr_t>(t) * per_thread + i));
      }
      tsfn.Release();
    });
  }
  return promise;
}

// benchDirect(count, fn | undefined): the limit, the same steps as a plain loop on the
// JavaScript thread; returns the nanoseconds.
Napi::Value BenchDirect(const Napi::CallbackInfo& info) {
  int count = ArgInt32(info, 0);
  napi_env env = info.Env();
  napi_value fn = info[1].IsFunction() ? static_cast<napi_value>(info[1]) : nullptr;
  Clock::time_point start = Clock::now();
  for (int i = 0; i < count; ++i) {
    Napi::HandleScope scope(info.Env());
    if (fn != nullptr) {
      napi_value argv[1];
      napi_value ignored;
      napi_create_double(env, i, &argv[0]);
      napi_call_function(env, argv[0], fn, 1, argv, &ignored);
    }
  }
  return Napi::Number::New(info.Env(), NanosSince(start));
}

// Threads of a log benchmark run, joined by benchJoin once their records have arrived.
std::vector<std::thread> g_log_threads;

// benchLog(threads, perThread): native threads log "<t>:<i>" at INFO; the installed log
// listener receives them. Returns at once.
Napi::Value BenchLog(const Napi::CallbackInfo& info) {
  int threads = ArgInt32(info, 0);
  int per_thread = ArgInt32(info, 1);
  for (int t = 0; t < threads; ++t) {
    g_log_threads.emplace_back([=] {
      for (int i = 0; i < per_thread; ++i) AudioLogPrint(AUDIO_LOG_INFO, "Bench", "%d:%d", t, i);
    });
  }
  return info.Env().Undefined();
}

// What the plain TSFN path carries per record: copies of the fields, as a log record must own
// them once the logging call returns.
struct LogRecordCopy {
  int32_t level;
  std::string tag;
  std::string trace_id;
  std::string message;
};

struct LogTsfnContext {
  Napi::ObjectReference impl;  // `this` of the call
};

void CallLogRecord(Napi::Env env, Napi::Function fn, LogTsfnContext* context, LogRecordCopy* record) {
  if (env != nullptr) {
    const napi_value argv[] = {Napi::Number::New(env, record->level), Napi::String::New(env, record->tag),
                               Napi::String::New(env, record->trace_id), Napi::String::New(env, record->message)};
    napi_value ignored;
    napi_call_function(env, context->impl.Value(), fn, 4, argv, &ignored);
  }
  delete record;
}

using LogTsfn = Napi::TypedThreadSafeFunction<LogTsfnContext, LogRecordCopy, CallLogRecord>;

// benchLogThreadSafeFunction(threads, perThread, impl): the same records without the logger:
// each native thread formats the message, prints the line to standard error with one
// fprintf and hands a copy of the record to impl.OnLog through a TSFN. Returns at once.
Napi::Value BenchLogThreadSafeFunction(const Napi::CallbackInfo& info) {
  int threads = ArgInt32(info, 0);
  int per_thread = ArgInt32(info, 1);
  Napi::Object impl = info[2].As<Napi::Object>();
  auto* context = new LogTsfnContext{Napi::Persistent(impl)};
  LogTsfn tsfn = LogTsfn::New(info.Env(), impl.Get("OnLog").As<Napi::Function>(), "bench-log", 0, threads, context,
                              [](Napi::Env, void*, LogTsfnContext* c) { delete c; });
  for (int t = 0; t < threads; ++t) {
    g_log_threads.emplace_back([=]() mutable {
      for (int i = 0; i < per_thread; ++i) {
        char message[kAudioLogMaxMessage + 1];
        snprintf(message, sizeof message, "%d:%d", t, i);
        fprintf(stderr, "[Veltrane][%s][%s] %s\n", "INFO", "Bench", message);
        tsfn.NonBlockingCall(new LogRecordCopy{AUDIO_LOG_INFO, "Bench", "", message});
      }
      tsfn.Release();
    });
  }
  return info.Env().Undefined();
}

Napi::Value BenchJoin(const Napi::CallbackInfo& info) {
  for (std::thread& th : g_log_threads) th.join();
  g_log_threads.clear();
  return info.Env().Undefined();
}

// Post-to-run latency: one native thread wakes the JavaScript thread `count` times, each
// after the previous wake-up ran and a pause of half a millisecond; the promise resolves
// with the times in microseconds.
class LatencyRun {
 public:
  LatencyRun(Napi::Env env, int count) : deferred_(Napi::Promise::Deferred::New(env)), count_(count) {
    micros_.reserve(count);
  }
  virtual ~LatencyRun() = default;

  Napi::Promise Promise() const { return deferred_.Promise(); }
  Napi::Env Env() const { return deferred_.Env(); }

  // Starts the posting thread; `wake` sends one wake-up that ends in Ran().
  template <class Wake>
  void Start(Wake wake) {
    poster_ = std::thread([this, wake] {
      for (int i = 0; i < count_; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        posted_ = Clock::now();
        wake();
        while (ran_.load(std::memory_order_acquire) != i + 1) std::this_thread::yield();
      }
    });
  }

  // On the JavaScript thread; true after the last wake-up, once the promise is resolved.
  bool Ran() {
    micros_.push_back(NanosSince(posted_) / 1000.0);
    if (ran_.fetch_add(1, std::memory_order_acq_rel) + 1 != count_) return false;
    poster_.join();
    deferred_.Resolve(Napi::Value(deferred_.Env(), NewNumberArray(deferred_.Env(), micros_.data(), micros_.size())));
    return true;
  }

 private:
  Napi::Promise::Deferred deferred_;
  int count_;
  std::vector<double> micros_;
  std::atomic<int> ran_{0};
  Clock::time_point posted_;  // written before the wake-up, read after it
  std::thread poster_;
};

// latency(count): through the dispatcher.
Napi::Value Latency(const Napi::CallbackInfo& info) {
  auto* run = new LatencyRun(info.Env(), ArgInt32(info, 0));
  JsDispatcherRef dispatcher = AddonEnv::Of(info.Env()).dispatcher;
  Napi::Promise promise = run->Promise();
  run->Start([run, dispatcher] {
    PostToJsThread(dispatcher, [run] {
      Napi::HandleScope scope(run->Env());
      if (run->Ran()) delete run;
    });
  });
  return promise;
}

// A bare libuv wake-up: one async handle of its own on the loop.
struct UvLatencyRun {
  explicit UvLatencyRun(Napi::Env env, int count) : run(env, count) {}
  uv_async_t async{};
  LatencyRun run;
};

void UvLatencyWoken(uv_async_t* async) {
  auto* box = static_cast<UvLatencyRun*>(async->data);
  Napi::HandleScope scope(box->run.Env());
  if (!box->run.Ran()) return;
  uv_close(reinterpret_cast<uv_handle_t*>(&box->async),
           [](uv_handle_t* handle) { delete static_cast<UvLatencyRun*>(handle->data); });
}

// uvLatency(count): through a bare uv_async_send.
Napi::Value UvLatency(const Napi::CallbackInfo& info) {
  uv_loop_t* loop = nullptr;
  CheckJsCall(info.Env(), napi_get_uv_event_loop(info.Env(), &loop));
  auto* box = new UvLatencyRun(info.Env(), ArgInt32(info, 0));
  box->async.data = box;
  if (uv_async_init(loop, &box->async, UvLatencyWoken) != 0) {
    delete box;
    ThrowBindingError(info.Env(), "uv_async_init failed");
  }
  Napi::Promise promise = box->run.Promise();
  uv_async_t* async = &box->async;
  box->run.Start([async] { uv_async_send(async); });
  return promise;
}

}  // namespace

void RegisterBenchHooks(Napi::Env env, Napi::Object hooks) {
  DefineFunctions(env, hooks, {{"benchDispatcher", BenchDispatcher},
                               {"benchThreadSafeFunction", BenchThreadSafeFunction},
                               {"benchDirect", BenchDirect},
                               {"benchLog", BenchLog},
                               {"benchLogThreadSafeFunction", BenchLogThreadSafeFunction},
                               {"benchJoin", BenchJoin},
                               {"latency", Latency},
                               {"uvLatency", UvLatency}});
}

}  // namespace voice
