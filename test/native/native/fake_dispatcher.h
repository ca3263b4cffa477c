// A stand-in for the JS-thread dispatcher in native units: posted tasks wait in a queue until
// the test runs them on its own thread, which plays the JavaScript thread.
#pragma once

#include <cstddef>

#include "module/js_dispatcher.h"

namespace native_test {

voice::JsDispatcherRef NewFakeDispatcher();
// Runs every task queued so far, in posting order, and returns how many ran.
size_t RunPostedTasks(const voice::JsDispatcherRef& dispatcher);  /* I */
// Number of tasks waiting.
size_t PendingTasks(const voice::JsDispatcherRef& dispatcher);    /* I */

}  // namespace native_test
