// A dispatcher for units that run without Node: posted tasks wait in the dispatcher's own
// queue until the test runs them on the thread that made the dispatcher, which plays the
// JavaScript thread. It counts the holds that pending work takes on its event loop.
#pragma once

#include <cstddef>
#include <memory>

#include "module/js_dispatcher_core.h"
#include "module/js_pending_work.h"

namespace voice {

class ManualJsDispatcher final : public JsThreadDispatcher, public JsLoopHolds {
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
  // Holds taken and not given back.
  int Holds() const { return holds_; }

  void TakeLoopHold() override { ++holds_; }
  void GiveLoopHold() override { --holds_; }

 private:
  void Wake() override {}
  int holds_ = 0;
};

}  // namespace voice
