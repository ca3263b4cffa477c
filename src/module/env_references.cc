/*
 * Keeps held references in a doubly linked list whose nodes sit inside their holders, so adding
 * one allocates nothing. Remove unlinks an entry under the lock, then deletes its reference
 * directly on the JavaScript thread or parks it in waiting_ for a posted DeleteWaiting. Close
 * empties both the list and waiting_, and from then on Add deletes what it is given.
 */
#include "module/env_references.h"

#include <utility>

namespace voice {
namespace {

std::atomic<int64_t> g_live{0};

}  // namespace

void EnvReferences::Add(Entry* entry, napi_ref ref) {
  // Counted before the closed check, so that a refusal, which goes through Delete, leaves the
  // total balanced.
  g_live.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) {
    Delete(ref);
    return;
  }
  entry->ref_.store(ref, std::memory_order_release);
  entry->prev_ = nullptr;
  entry->next_ = head_;
  if (head_ != nullptr) head_->prev_ = entry;
  head_ = entry;
}

void EnvReferences::Remove(Entry* entry, const JsDispatcherRef& home) {
  // Once empty, an entry stays empty: nothing to take the lock for.
  if (entry->Get() == nullptr) return;
  napi_ref ref;
  bool now = false;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ref = entry->ref_.exchange(nullptr, std::memory_order_acq_rel);
    if (ref == nullptr) return;  // another thread, or Close, took it meanwhile
    if (entry->prev_ != nullptr) {
      entry->prev_->next_ = entry->next_;
    } else {
      head_ = entry->next_;
    }
    if (entry->next_ != nullptr) entry->next_->prev_ = entry->prev_;
    entry->prev_ = entry->next_ = nullptr;
    now = IsRunningJsThreadOf(home.get());
    if (!now) {
      // One drain task serves every reference that waits; a lost one leaves them to Close.
      wake = waiting_.empty();
      // Parked under the same lock that unlinked it, so Close finds the reference either in the
      // list or here.
      waiting_.push_back(ref);
    }
  }
  if (now) Delete(ref);
  // The task's strong pointer keeps the table alive until it runs; after Close it finds waiting_
  // empty.
  if (wake) PostToJsThread(home, [self = shared_from_this()] { self->DeleteWaiting(); });
}

void EnvReferences::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  for (Entry* entry = std::exchange(head_, nullptr); entry != nullptr;) {
    Entry* next = std::exchange(entry->next_, nullptr);
    entry->prev_ = nullptr;
    Delete(entry->ref_.exchange(nullptr, std::memory_order_acq_rel));
    entry = next;
  }
  for (napi_ref ref : waiting_) Delete(ref);
  waiting_.clear();
}

void EnvReferences::DeleteWaiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (napi_ref ref : waiting_) Delete(ref);
  waiting_.clear();
}

void EnvReferences::Delete(napi_ref ref) {
  napi_delete_reference(env_, ref);
  g_live.fetch_sub(1, std::memory_order_relaxed);
}

int64_t EnvReferences::LiveCount() { return g_live.load(std::memory_order_relaxed); }

}  // namespace voice
