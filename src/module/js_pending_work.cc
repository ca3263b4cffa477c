#include "module/js_pending_work.h"

#include <utility>

#include "module/js_dispatcher_core.h"

namespace voice {

JsPendingWork::JsPendingWork(JsPendingWork&& other) noexcept
    : target_(std::move(other.target_)),
      holds_(std::exchange(other.holds_, nullptr)),
      starts_(other.starts_) {}

JsPendingWork::~JsPendingWork() { End(); }

uint64_t JsPendingWork::Begin(const JsDispatcherRef& target) {
  ++starts_;
  if (holds_ != nullptr || !IsRunningJsThreadOf(target.get())) return starts_;
  holds_ = dynamic_cast<JsLoopHolds*>(target.get());
  if (holds_ == nullptr) return starts_;
  target_ = target;
  holds_->TakeLoopHold();
  return starts_;
}

void JsPendingWork::End(uint64_t start) {
  if (start == starts_) End();
}

void JsPendingWork::End() {
  JsLoopHolds* holds = std::exchange(holds_, nullptr);
  JsDispatcherRef target = std::move(target_);
  if (holds == nullptr) return;
  if (IsRunningJsThreadOf(target.get())) {
    holds->GiveLoopHold();
    return;
  }
  // The hold belongs to the target's JavaScript thread, whose queue outlives the task; a closed
  // dispatcher destroys the task unrun, having let go of its loop already.
  PostToJsThread(target, [holds] { holds->GiveLoopHold(); });
}

}  // namespace voice
