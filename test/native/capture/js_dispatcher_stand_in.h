// A dispatcher for units that run without Node: tasks posted to it wait in a queue until the
// test runs them on its own thread, which plays the JavaScript thread.
#pragma once

#include <cstddef>
#include <memory>

#include "manual_dispatcher.h"

namespace capture_test {

class JsDispatcherStandIn {
 public:
  JsDispatcherStandIn() = default;
  ~JsDispatcherStandIn();  // destroys what is still queued without running it

  // A ref that posts here.
  voice::JsDispatcherRef Ref();
  // Runs the queued tasks in posting order on the calling thread; returns how many ran.
  size_t RunAll();
  size_t Pending();
  // From now on posts destroy their task at once on the posting thread, as a closed
  // dispatcher does.
  void Close();

 private:
  std::shared_ptr<voice::ManualJsDispatcher> dispatcher_ = voice::ManualJsDispatcher::Make();
};

}  // namespace capture_test
