// The JS-thread dispatcher: carries tasks from any thread to the JavaScript thread of one
// Node environment and runs them there in posting order.
//
// Each environment that loads the addon owns one dispatcher. A poster names its target by
// holding that environment's JsDispatcherRef, taken on the JavaScript thread when the poster
// was created (native objects and listener wrappers keep the ref of the environment that made
// them). Posting is cheap, never waits, and silently destroys the task on the posting thread
// when the dispatcher is absent (a null ref) or closed.
//
// This header, and the library behind it (voice_dispatcher), need no Node-API, so that native
// rooms can post without depending on Node.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace voice {

// A unit of work for the JavaScript thread; also the node of the dispatcher's queue, so that
// posting allocates at most one object. Small tasks live in recycled fixed-size blocks.
class JsTask {
 public:
  virtual ~JsTask() = default;
  virtual void Run() = 0;

 protected:
  explicit JsTask(bool pooled = false) : pooled_(pooled) {}

 private:
  friend class JsTaskList;
  friend struct JsTaskMemory;
  JsTask* next_ = nullptr;
  bool pooled_;  // lives in a task block rather than in its own heap allocation
};

template <class Fn>
class JsFunctionTask final : public JsTask {
 public:
  JsFunctionTask(Fn fn, bool pooled) : JsTask(pooled), fn_(std::move(fn)) {}
  void Run() override { fn_(); }

 private:
  Fn fn_;
};

// Thrown by a task whose call into JavaScript failed because the environment is stopping
// (process.exit() in a Worker, worker.terminate()): the drain then drops the rest of its batch
// quietly, since no later task could reach JavaScript either.
struct JsEnvironmentStopping {};

// Thrown by a task whose call into JavaScript left a JavaScript exception pending: the drain
// raises it to the process as Node does for any async callback, and the batch goes on.
struct JsExceptionPending {};

class JsThreadDispatcher;
using JsDispatcherRef = std::shared_ptr<JsThreadDispatcher>;

// Destroys a task without running it and gives back its memory.
void DestroyJsTask(JsTask* task);

// Queues `task` (pooled or heap, owning itself) for the target's JavaScript thread, or
// destroys it at once when the dispatcher is absent or closed. Callable from any thread, also
// from a running task.
void PostOwnedTask(JsThreadDispatcher* target, JsTask* task);

constexpr size_t kJsTaskBlockSize = 192;
// Builds a pooled task in `block` (kJsTaskBlockSize bytes) from `source`.
using JsTaskBuilder = JsTask* (*)(void* block, void* source);
// Builds a task in a block from the calling thread's cache of recycled blocks and posts it as
// PostOwnedTask does; one look-up of that cache serves the whole post. `target` is not null.
void PostPooledTask(JsThreadDispatcher* target, JsTaskBuilder build, void* source);

// Posts a callable that owns copies of everything it needs.
template <class Fn>
void PostToJsThread(const JsDispatcherRef& target, Fn&& fn) {
  using Task = JsFunctionTask<std::decay_t<Fn>>;
  using Source = std::remove_reference_t<Fn>;
  if (target == nullptr) return;  // absent: `fn` dies with the caller's copy, on this thread
  if constexpr (sizeof(Task) <= kJsTaskBlockSize && alignof(Task) <= alignof(std::max_align_t)) {
    JsTaskBuilder build = [](void* block, void* source) -> JsTask* {
      return new (block) Task(std::forward<Fn>(*static_cast<Source*>(source)), true);
    };
    PostPooledTask(target.get(), build, const_cast<void*>(static_cast<const void*>(&fn)));
  } else {
    PostOwnedTask(target.get(), new Task(std::forward<Fn>(fn), false));
  }
}

// True on the JavaScript thread of the target while it is not closed.
bool IsRunningJsThreadOf(const JsThreadDispatcher* target);

}  // namespace voice
