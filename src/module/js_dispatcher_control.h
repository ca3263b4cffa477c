// Creating, closing and inspecting a dispatcher: used by the module entry and the test hooks
// on the JavaScript thread of the dispatcher's environment.
#pragma once

#include <node_api.h>
#include <uv.h>

#include <cstdint>
#include <functional>

#include "module/js_dispatcher.h"

namespace voice {

// Starts a dispatcher on `loop`, the event loop of `env`'s JavaScript thread. Returns a null
// ref (dispatcher absent, every post discarded) when `loop` is null or libuv refuses the
// handle; nothing is reported.
JsDispatcherRef InitJsThreadDispatcher(napi_env env, uv_loop_t* loop);

// Closes `dispatcher` (one that InitJsThreadDispatcher made) for good: queued tasks are
// destroyed without running, the handle is closed, and `after_close` (if any) runs on the
// JavaScript thread once libuv has released the handle. A second close only schedules
// `after_close`.
void CloseJsThreadDispatcher(JsThreadDispatcher* dispatcher,
                             std::function<void()> after_close = {});

// Number of drains that ran tasks so far (tests use it to tell batches apart).
uint64_t JsDispatcherBatchCount(const JsThreadDispatcher* dispatcher);

}  // namespace voice
