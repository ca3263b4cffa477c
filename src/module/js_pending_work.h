// Work of ours that an environment still waits for (an unsettled promise, a running recording
// or playback, a stopped stream capture whose last events are still coming) keeps that
// environment's event loop, and so its process or Worker, alive. An idle addon keeps nothing
// alive.
//
// Node-free, like the dispatcher's header: native objects mark the start and the end of their
// work on the JavaScript thread of the dispatcher they post to.
#pragma once

#include <cstdint>

#include "module/js_dispatcher.h"

namespace voice {

// Implemented by a dispatcher whose JavaScript thread's event loop can be held open (the libuv
// one; a test's own dispatcher may count). Called on that JavaScript thread only: while more
// holds were taken than given back, the loop stays alive.
class JsLoopHolds {
 public:
  virtual void TakeLoopHold() = 0;
  virtual void GiveLoopHold() = 0;

 protected:
  ~JsLoopHolds() = default;
};

// One piece of pending work of an object: at most one hold on its target's event loop.
class JsPendingWork {
 public:
  JsPendingWork() = default;
  JsPendingWork(JsPendingWork&& other) noexcept;
  JsPendingWork& operator=(JsPendingWork&&) = delete;
  JsPendingWork(const JsPendingWork&) = delete;
  JsPendingWork& operator=(const JsPendingWork&) = delete;
  // Any thread: a hold still taken is given back, at once on the target's running JavaScript
  // thread, else by a task posted there (nothing once the dispatcher is closed).
  ~JsPendingWork();

  // JavaScript thread of `target`: the work starts, or starts again. Takes the hold unless it
  // is taken already, and returns the number of this start, for End. A null or closed target,
  // or one that cannot hold its loop, takes nothing.
  uint64_t Begin(const JsDispatcherRef& target /* I */);
  // The work of start `start` is over, unless a later Begin started it again.
  void End(uint64_t start /* I */);
  // Whatever was started is over. Meant for the JavaScript thread; from another one the hold
  // is given back as the destructor does.
  void End();

  bool IsPending() const { return holds_ != nullptr; }
  // The number of the latest start (0: none yet).
  uint64_t LatestStart() const { return starts_; }

 private:
  JsDispatcherRef target_;
  JsLoopHolds* holds_ = nullptr;  // set while the hold is taken
  uint64_t starts_ = 0;
};

}  // namespace voice
