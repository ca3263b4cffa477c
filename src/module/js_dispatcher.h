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

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace voice {

// The link of the dispatcher's queue. Posters store it without a lock, so it is atomic.
struct JsTaskLink {
  std::atomic<JsTaskLink*> next{nullptr};
};

// A unit of work for the JavaScript thread; also the node of the dispatcher's queue, so that
// posting allocates at most one object. Small tasks live in recycled fixed-size blocks.
class JsTask : private JsTaskLink {
 public:
  virtual ~JsTask() = default;
  virtual void Run() = 0;
  // True when the task lives in a task block rather than in its own heap allocation.
  virtual bool InBlock() const = 0;

 protected:
  JsTask() = default;

 private:
  friend struct JsTaskLinks;
};

template <class Fn, bool kInBlock>
class JsFunctionTask final : public JsTask {
 public:
  explicit JsFunctionTask(Fn fn) : fn_(std::move(fn)) {}
  void Run() override { fn_(); }
  bool InBlock() const override { return kInBlock; }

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

// Queues `task` (in a block or on the heap, owning itself) for the target's JavaScript thread, or
// destroys it at once when the dispatcher is absent or closed. Callable from any thread, also
// from a running task.
void PostOwnedTask(JsThreadDispatcher* target, JsTask* task);

// Room for a task's captures beside its 16-byte header: a listener, a few values and a short
// text; larger tasks get an allocation of their own size. Blocks are carved from slabs of the
// dispatcher's own, so a block costs its size and nothing more.
constexpr size_t kJsTaskBlockSize = 112;
// Builds a task in `block` (kJsTaskBlockSize bytes) from `source`.
using JsTaskBuilder = JsTask* (*)(void* block, void* source);
// Builds a task in a block from the calling thread's cache of recycled blocks and posts it as
// PostOwnedTask does; one look-up of that cache serves the whole post. `target` is not null.
void PostPooledTask(JsThreadDispatcher* target, JsTaskBuilder build, void* source);

// Posts a callable that owns copies of everything it needs.
template <class Fn>
void PostToJsThread(const JsDispatcherRef& target, Fn&& fn) {
  using Source = std::remove_reference_t<Fn>;
  using BlockTask = JsFunctionTask<std::decay_t<Fn>, true>;
  if (target == nullptr) return;  // absent: `fn` dies with the caller's copy, on this thread
  if constexpr (sizeof(BlockTask) <= kJsTaskBlockSize &&
                alignof(BlockTask) <= alignof(std::max_align_t)) {
    JsTaskBuilder build = [](void* block, void* source) -> JsTask* {
      return new (block) BlockTask(std::forward<Fn>(*static_cast<Source*>(source)));
    };
    PostPooledTask(target.get(), build, const_cast<void*>(static_cast<const void*>(&fn)));
  } else {
    PostOwnedTask(target.get(), new JsFunctionTask<std::decay_t<Fn>, false>(std::forward<Fn>(fn)));
  }
}

// True on the JavaScript thread of the target while it is not closed.
bool IsRunningJsThreadOf(const JsThreadDispatcher* target);

}  // namespace voice
