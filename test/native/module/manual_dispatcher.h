// A dispatcher for units that run without Node: posted tasks wait in the dispatcher's own
// queue until the test runs them on the thread that made the dispatcher, which plays the
// JavaScript thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "module/js_dispatcher_core.h"

namespace voice {

class ManualJsDispatcher final : public JsThreadDispatcher {
 public:
  // An open dispatcher; what is still queued when the last ref goes is destroyed unrun.
  static std::shared_ptr<ManualJsDispatcher> Make();

  // Runs every task queued so far in posting order; returns how many ran.
  size_t RunAll();
  // Number of tasks waiting.
  size_t Pending() const;
  // From now on posts destroy their task at once on the posting thread; queued tasks are
  // destroyed unrun.
  void Close() { JsThreadDispatcher::Close(); }

 private:
  void Wake() override { queued_.fetch_add(1, std::memory_order_relaxed); }

  std::atomic<size_t> queued_{0};  // tasks queued so far
  std::atomic<size_t> ran_{0};     // tasks run so far
};

}  // namespace voice
