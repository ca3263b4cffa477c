// The JS-thread dispatcher: carries tasks from any thread to the JavaScript thread of one
// Node environment and runs them there in posting order.
//
// Each environment that loads the addon owns one dispatcher. A poster names its target by
// holding that environment's JsDispatcherRef, taken on the JavaScript thread when the poster
// was created (native objects and listener wrappers keep the ref of the environment that made
// them). Posting is cheap, never waits, and silently destroys the task on the posting thread
// when the dispatcher is absent (a null ref) or closed.
//
// This header has no Node-API types so that native rooms can post without depending on Node.
#pragma once

#include <memory>
#include <utility>

namespace voice {

// A unit of work for the JavaScript thread; also the node of the dispatcher's queue, so that
// posting allocates exactly one object.
class JsTask {
 public:
  virtual ~JsTask() = default;
  virtual void Run() = 0;

 private:
  friend class JsTaskList;
  JsTask* next_ = nullptr;
};

template <class Fn>
class JsFunctionTask final : public JsTask {
 public:
  explicit JsFunctionTask(Fn fn) : fn_(std::move(fn)) {}
  void Run() override { fn_(); }

 private:
  Fn fn_;
};

class JsThreadDispatcher;
using JsDispatcherRef = std::shared_ptr<JsThreadDispatcher>;

// Queues `task` for the target's JavaScript thread, or destroys it at once when the
// dispatcher is absent or closed. Callable from any thread, also from a running task.
void PostToJsThread(JsThreadDispatcher* target, std::unique_ptr<JsTask> task);

template <class Fn>
void PostToJsThread(const JsDispatcherRef& target, Fn&& fn) {
  using Task = JsFunctionTask<std::decay_t<Fn>>;
  PostToJsThread(target.get(), std::unique_ptr<JsTask>(new Task(std::forward<Fn>(fn))));
}

// True on the JavaScript thread of the target while it is not closed.
bool IsRunningJsThreadOf(const JsThreadDispatcher* target);

}  // namespace voice
