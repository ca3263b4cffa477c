#include "test/hooks/bench_hooks.h"

#include <uv.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bindings/binding_conventions.h"
#include "logging/audio_log.h"
#include "platform/x_platform.h"

namespace voice {
namespace {

using Clock = std::chrono::steady_clock;

double NanosSince(Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// The plain design the dispatcher is measured against: std::function tasks in a vector under
// one lock and one uv_async handle; per batch the vector is swapped out under the lock and its
// tasks run inside a handle scope and a callback scope, as the dispatcher runs its batches.
class LockedQueue {
 public:
  // On the JavaScript thread; null when libuv refuses the handle.
  static LockedQueue* Open(napi_env env) {
    uv_loop_t* loop = nullptr;
    if (napi_get_uv_event_loop(env, &loop) != napi_ok) return nullptr;
    auto* queue = new LockedQueue(env);
    queue->async_.data = queue;
    if (uv_async_init(loop, &queue->async_, Drain) != 0) {
      delete queue;
      return nullptr;
    }
    napi_value resource;
    napi_value name;
    if (napi_create_object(env, &resource) != napi_ok ||
        napi_create_string_utf8(env, "LockedQueue", NAPI_AUTO_LENGTH, &name) != napi_ok ||
        napi_async_init(env, resource, name, &queue->context_) != napi_ok) {
      queue->context_ = nullptr;
    }
    return queue;
  }

  // Any thread.
  void Post(std::function<void()> task) {
    bool was_empty;
    {
      std::lock_guard<std::mutex> guard(lock_);
      was_empty = tasks_.empty();
      tasks_.push_back(std::move(task));
    }
    if (was_empty) uv_async_send(&async_);
  }

  // On the JavaScript thread, once no thread posts any more (a task may call it): the queue
  // goes once libuv lets go of the handle.
  void Close() {
    uv_close(reinterpret_cast<uv_handle_t*>(&async_), [](uv_handle_t* handle) {
      auto* queue = static_cast<LockedQueue*>(handle->data);
      if (queue->context_ != nullptr) {
        napi_handle_scope scope;
        if (napi_open_handle_scope(queue->env_, &scope) == napi_ok) {
          napi_async_destroy(queue->env_, queue->context_);
          napi_close_handle_scope(queue->env_, scope);
        }
      }
      delete queue;
    });
  }

 private:
  explicit LockedQueue(napi_env env) : env_(env) {}

  static void Drain(uv_async_t* async) {
    auto* queue = static_cast<LockedQueue*>(async->data);
    // The consumer's vector, emptied after its last batch, keeps its capacity for the next.
    std::vector<std::function<void()>>& batch = queue->batch_;
    {
      std::lock_guard<std::mutex> guard(queue->lock_);
      batch.swap(queue->tasks_);
    }
    if (batch.empty()) return;
    napi_env env = queue->env_;  // a task may close the queue
    napi_handle_scope handle_scope;
    if (napi_open_handle_scope(env, &handle_scope) != napi_ok) return;
    napi_callback_scope callback_scope = nullptr;
    if (queue->context_ != nullptr)
      napi_open_callback_scope(env, nullptr, queue->context_, &callback_scope);
    for (std::function<void()>& task : batch) task();
    batch.clear();
    if (callback_scope != nullptr) napi_close_callback_scope(env, callback_scope);
    napi_close_handle_scope(env, handle_scope);
  }

  napi_env env_;
  uv_async_t async_{};
  napi_async_context context_ = nullptr;
  std::mutex lock_;
  std::vector<std::function<void()>> tasks_;
  std::vector<std::function<void()>> batch_;  // JavaScript thread only
};

// One throughput run: `threads` native threads each hand `perThread` tasks to the JavaScript
// thread. A task either only counts (trivial) or calls a JavaScript function with one number
// and counts. The promise resolves with the nanoseconds from the first post to the last run.
class ThroughputRun {
 public:
  ThroughputRun(Napi::Env env, int total, Napi::Value fn)
      : deferred_(Napi::Promise::Deferred::New(env)), total_(total) {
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

// benchLockedQueue(threads, perThread, fn | undefined): the same tasks through the plain locked
// queue.
Napi::Value BenchLockedQueue(const Napi::CallbackInfo& info) {
  int threads = ArgInt32(info, 0);
  int per_thread = ArgInt32(info, 1);
  LockedQueue* queue = LockedQueue::Open(info.Env());
  if (queue == nullptr) ThrowBindingError(info.Env(), "the locked queue could not be made");
  auto* run = new ThroughputRun(info.Env(), threads * per_thread, info[2]);
  Napi::Promise promise = run->Promise();
  for (int t = 0; t < threads; ++t) {
    run->Pool().emplace_back([=] {
      for (int i = 0; i < per_thread; ++i) {
        intptr_t value = static_cast<intptr_t>(t) * per_thread + i;
        queue->Post([run, queue, value] {
          if (!run->StepInScope(value)) return;
          delete run;
          queue->Close();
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
  run->Step(env, run->CallsJs() ? static_cast<napi_value>(fn) : nullptr,
            reinterpret_cast<intptr_t>(data));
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

// impl.OnLog(level, tag, traceId, message) with the record's fields; OnLog is looked up on each
// record, as the logger's listener looks it up.
void CallOnLog(Napi::Env env, LogTsfnContext* context, const LogRecordCopy& record) {
  Napi::Object impl = context->impl.Value();
  Napi::Value fn = impl.Get("OnLog");
  if (!fn.IsFunction()) return;
  const napi_value argv[] = {
      Napi::Number::New(env, record.level), Napi::String::New(env, record.tag),
      Napi::String::New(env, record.trace_id), Napi::String::New(env, record.message)};
  napi_value ignored;
  napi_call_function(env, impl, fn, 4, argv, &ignored);
}

void CallLogRecord(Napi::Env env, Napi::Function, LogTsfnContext* context, LogRecordCopy* record) {
  if (env != nullptr) CallOnLog(env, context, *record);
  delete record;
}

using LogTsfn = Napi::TypedThreadSafeFunction<LogTsfnContext, LogRecordCopy, CallLogRecord>;

// Prints the line of an INFO record of tag "Bench" as the logger prints it: assembled on the
// stack and written with one write, no stdio lock.
void PrintAsLogger(const char* message) {
  char line[kAudioLogMaxMessage + 64];
  int n = snprintf(line, sizeof line, "[Veltrane][INFO][Bench] %s\n", message);
  if (n > 0) XWriteStandardError(line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
}

// Formats the message of record `i` of thread `t` and prints its line, as the logger when
// `as_logger`, otherwise with one fprintf.
void FormatAndPrint(char (&message)[kAudioLogMaxMessage + 1], int t, int i, bool as_logger) {
  snprintf(message, sizeof message, "%d:%d", t, i);
  if (as_logger) {
    PrintAsLogger(message);
  } else {
    fprintf(stderr, "[Veltrane][%s][%s] %s\n", "INFO", "Bench", message);
  }
}

// benchLogThreadSafeFunction(threads, perThread, impl, asLogger): the same records without the
// logger: each native thread formats the message, prints the line (as the logger prints it, or
// with one fprintf when `asLogger` is false) and hands a copy of the record to impl.OnLog
// through a TSFN. Returns at once.
Napi::Value BenchLogThreadSafeFunction(const Napi::CallbackInfo& info) {
  int threads = ArgInt32(info, 0);
  int per_thread = ArgInt32(info, 1);
  Napi::Object impl = info[2].As<Napi::Object>();
  bool as_logger = info[3].ToBoolean();
  auto* context = new LogTsfnContext{Napi::Persistent(impl)};
  LogTsfn tsfn =
      LogTsfn::New(info.Env(), impl.Get("OnLog").As<Napi::Function>(), "bench-log", 0, threads,
                   context, [](Napi::Env, void*, LogTsfnContext* c) { delete c; });
  for (int t = 0; t < threads; ++t) {
    g_log_threads.emplace_back([=]() mutable {
      for (int i = 0; i < per_thread; ++i) {
        char message[kAudioLogMaxMessage + 1];
        FormatAndPrint(message, t, i, as_logger);
        tsfn.NonBlockingCall(new LogRecordCopy{AUDIO_LOG_INFO, "Bench", "", message});
      }
      tsfn.Release();
    });
  }
  return info.Env().Undefined();
}

// benchLogLockedQueue(threads, perThread, impl): as benchLogThreadSafeFunction printing as the
// logger, through the plain locked queue. Returns at once.
Napi::Value BenchLogLockedQueue(const Napi::CallbackInfo& info) {
  int threads = ArgInt32(info, 0);
  int per_thread = ArgInt32(info, 1);
  Napi::Object impl = info[2].As<Napi::Object>();
  LockedQueue* queue = LockedQueue::Open(info.Env());
  if (queue == nullptr) ThrowBindingError(info.Env(), "the locked queue could not be made");
  auto* context = new LogTsfnContext{Napi::Persistent(impl)};
  auto* left = new int(threads * per_thread);
  for (int t = 0; t < threads; ++t) {
    g_log_threads.emplace_back([=] {
      for (int i = 0; i < per_thread; ++i) {
        char message[kAudioLogMaxMessage + 1];
        FormatAndPrint(message, t, i, true);
        queue->Post([=, record = LogRecordCopy{AUDIO_LOG_INFO, "Bench", "", message}] {
          Napi::Env env = context->impl.Env();
          Napi::HandleScope scope(env);
          CallOnLog(env, context, record);
          if (--*left != 0) return;
          delete left;
          delete context;
          queue->Close();
        });
      }
    });
  }
  return info.Env().Undefined();
}

Napi::Value BenchJoin(const Napi::CallbackInfo& info) {
  for (std::thread& th : g_log_threads) th.join();
  g_log_threads.clear();
  return info.Env().Undefined();
}

// Post-to-run latency on an idle loop: one native thread wakes the JavaScript thread, each
// time after the previous wake-up ran and a pause of half a millisecond, and the time from
// just before the wake-up to the code running on the JavaScript thread (inside a handle scope
// on every side) is taken with one clock. Beside libuv wake-ups the sides take turns, sample
// by sample, so that whatever the machine does meanwhile slows all alike: the plain locked
// queue, a bare uv_async_send, and one whose callback first opens the handle scope and callback
// scope that any addon running JavaScript from a libuv callback needs.
class LatencyRun {
 public:
  enum Side { kDispatcher, kLocked, kBareUv, kScopedUv, kSides };

  LatencyRun(Napi::Env env, JsDispatcherRef dispatcher, int count, bool beside_uv)
      : deferred_(Napi::Promise::Deferred::New(env)),
        dispatcher_(std::move(dispatcher)),
        env_(env),
        sides_(beside_uv ? kSides : 1),
        total_(count * sides_) {
    for (std::vector<double>& micros : micros_) micros.reserve(count);
  }

  ~LatencyRun() {
    if (async_context_ == nullptr) return;
    napi_handle_scope scope;
    if (napi_open_handle_scope(env_, &scope) != napi_ok) return;
    napi_async_destroy(env_, async_context_);
    napi_close_handle_scope(env_, scope);
  }

  Napi::Promise Promise() const { return deferred_.Promise(); }

  // Opens the libuv sides and starts the posting thread; false when a side cannot be made,
  // and the run is then to be ended with End().
  bool Start(uv_loop_t* loop) {
    if (sides_ > 1 && !OpenUvSides(loop)) return false;
    poster_ = std::thread([this] {
      for (int i = 0; i < total_; ++i) {
        // The pause is topped up by spinning: MinGW's sleep_for sleeps whole milliseconds, and
        // a shorter pause not at all.
        Clock::time_point resume = Clock::now() + std::chrono::microseconds(500);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        while (Clock::now() < resume) std::this_thread::yield();
        posted_ = Clock::now();
        Wake(static_cast<Side>(i % sides_));
        while (ran_.load(std::memory_order_acquire) != i + 1) std::this_thread::yield();
      }
    });
    return true;
  }

  // Deletes the run once libuv has let go of its handles.
  void End() {
    if (locked_ != nullptr) std::exchange(locked_, nullptr)->Close();
    if (open_handles_ == 0) {
      delete this;
      return;
    }
    for (int k = 0; k < open_handles_; ++k) {
      uv_close(reinterpret_cast<uv_handle_t*>(&uv_[k]), [](uv_handle_t* handle) {
        auto* run = static_cast<LatencyRun*>(handle->data);
        if (++run->closed_handles_ == run->open_handles_) delete run;
      });
    }
  }

 private:
  bool OpenUvSides(uv_loop_t* loop) {
    napi_value resource;
    napi_value name;
    if (napi_create_object(env_, &resource) != napi_ok ||
        napi_create_string_utf8(env_, "LatencyRun", NAPI_AUTO_LENGTH, &name) != napi_ok ||
        napi_async_init(env_, resource, name, &async_context_) != napi_ok) {
      async_context_ = nullptr;
      return false;
    }
    locked_ = LockedQueue::Open(env_);
    if (locked_ == nullptr) return false;
    for (uv_async_cb woken : {BareUvWoken, ScopedUvWoken}) {
      uv_[open_handles_].data = this;
      if (uv_async_init(loop, &uv_[open_handles_], woken) != 0) return false;
      ++open_handles_;
    }
    return true;
  }

  void Wake(Side side) {
    if (side == kLocked) {
      locked_->Post([this] {
        Napi::HandleScope scope(env_);
        Ran(kLocked);
      });
      return;
    }
    if (side != kDispatcher) {
      uv_async_send(&uv_[side - kBareUv]);
      return;
    }
    PostToJsThread(dispatcher_, [this] {
      Napi::HandleScope scope(env_);
      Ran(kDispatcher);
    });
  }

  static void BareUvWoken(uv_async_t* async) {
    auto* run = static_cast<LatencyRun*>(async->data);
    Napi::HandleScope scope(run->env_);
    run->Ran(kBareUv);
  }

  // The scopes as the dispatcher opens them around a batch, and the task's own handle scope.
  static void ScopedUvWoken(uv_async_t* async) {
    auto* run = static_cast<LatencyRun*>(async->data);
    napi_env env = run->env_;
    napi_handle_scope outer;
    napi_callback_scope callback_scope;
    if (napi_open_handle_scope(env, &outer) != napi_ok) return;
    if (napi_open_callback_scope(env, nullptr, run->async_context_, &callback_scope) == napi_ok) {
      {
        Napi::HandleScope scope(run->env_);
        run->Ran(kScopedUv);
      }
      napi_close_callback_scope(env, callback_scope);
    }
    napi_close_handle_scope(env, outer);
  }

  // On the JavaScript thread. After the last wake-up the promise resolves and the run ends.
  void Ran(Side side) {
    micros_[side].push_back(NanosSince(posted_) / 1000.0);
    if (ran_.fetch_add(1, std::memory_order_acq_rel) + 1 != total_) return;
    poster_.join();
    auto numbers = [env = env_](const std::vector<double>& xs) {
      return Napi::Value(env, NewNumberArray(env, xs.data(), xs.size()));
    };
    if (sides_ == 1) {
      deferred_.Resolve(numbers(micros_[kDispatcher]));
    } else {
      Napi::Object result = Napi::Object::New(env_);
      result.Set("dispatcher", numbers(micros_[kDispatcher]));
      result.Set("locked", numbers(micros_[kLocked]));
      result.Set("uv", numbers(micros_[kBareUv]));
      result.Set("uvScoped", numbers(micros_[kScopedUv]));
      deferred_.Resolve(result);
    }
    End();
  }

  Napi::Promise::Deferred deferred_;
  JsDispatcherRef dispatcher_;
  Napi::Env env_;
  const int sides_;
  const int total_;  // wake-ups of all sides
  std::vector<double> micros_[kSides];
  std::atomic<int> ran_{0};
  Clock::time_point posted_;  // written before the wake-up, read after it
  uv_async_t uv_[2]{};        // the bare and the scoped libuv sides
  LockedQueue* locked_ = nullptr;
  int open_handles_ = 0;
  int closed_handles_ = 0;
  napi_async_context async_context_ = nullptr;  // of the scoped side
  std::thread poster_;
};

Napi::Value StartLatencyRun(const Napi::CallbackInfo& info, bool beside_uv) {
  uv_loop_t* loop = nullptr;
  CheckJsCall(info.Env(), napi_get_uv_event_loop(info.Env(), &loop));
  auto* run =
      new LatencyRun(info.Env(), AddonEnv::Of(info.Env()).dispatcher, ArgInt32(info, 0), beside_uv);
  Napi::Promise promise = run->Promise();
  if (!run->Start(loop)) {
    run->End();
    ThrowBindingError(info.Env(), "the libuv sides of the latency run could not be made");
  }
  return promise;
}

// latency(count): `count` wake-ups through the dispatcher; resolves with their times.
Napi::Value Latency(const Napi::CallbackInfo& info) { return StartLatencyRun(info, false); }

// latencyBesideUv(count): `count` wake-ups through the dispatcher and as many through the
// locked queue and each libuv side, in turns; resolves with { dispatcher, locked, uv,
// uvScoped }, each side's times.
Napi::Value LatencyBesideUv(const Napi::CallbackInfo& info) { return StartLatencyRun(info, true); }

}  // namespace

void RegisterBenchHooks(Napi::Env env, Napi::Object hooks) {
  DefineFunctions(env, hooks,
                  {{"benchDispatcher", BenchDispatcher},
                   {"benchThreadSafeFunction", BenchThreadSafeFunction},
                   {"benchDirect", BenchDirect},
                   {"benchLog", BenchLog},
                   {"benchLogThreadSafeFunction", BenchLogThreadSafeFunction},
                   {"benchLockedQueue", BenchLockedQueue},
                   {"benchLogLockedQueue", BenchLogLockedQueue},
                   {"benchJoin", BenchJoin},
                   {"latency", Latency},
                   {"latencyBesideUv", LatencyBesideUv}});
}

}  // namespace voice
