// A stand-in for the JS-thread dispatcher in units without Node: posted tasks wait in one
// queue until the test runs them on its own thread.
#pragma once

#include <cstddef>

#include "module/js_dispatcher.h"

namespace render_test {

// A dispatcher ref whose posts are queued; a null ref discards them as the real one does.
voice::JsDispatcherRef FakeDispatcher();

// Runs every queued task in posting order; returns how many ran.
size_t RunPostedTasks();

// Number of tasks waiting.
size_t PostedTasks();

}  // namespace render_test
