// The references to JavaScript values that native code of one environment holds. Node deletes
// none of them when the environment ends (a Worker terminated or exiting, the main thread's
// environment freed), so the environment's state closes this table then: it deletes every
// reference still held, and a reference dropped after that has nothing left to delete.
#pragma once

#include <node_api.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "module/js_dispatcher.h"

namespace voice {

class EnvReferences : public std::enable_shared_from_this<EnvReferences> {
 public:
  // One reference as its holder keeps it: set while the entry is in the table, null once it
  // left. Get() takes no lock, for reads on the JavaScript thread, where deletions happen.
  class Entry {
   public:
    napi_ref Get() const { return ref_.load(std::memory_order_acquire); }

   private:
    friend class EnvReferences;
    std::atomic<napi_ref> ref_{nullptr};
    Entry* prev_ = nullptr;  // the links are the table's, under its lock
    Entry* next_ = nullptr;
  };

  explicit EnvReferences(napi_env env) : env_(env) {}
  EnvReferences(const EnvReferences&) = delete;
  EnvReferences& operator=(const EnvReferences&) = delete;

  // On the JavaScript thread: `ref`, just created, is kept in `entry` until Remove. Once the
  // table is closed it is deleted at once and `entry` stays empty.
  void Add(Entry* entry /* O */, napi_ref ref /* I */);

  // Any thread, any number of times: `entry` leaves the table and its reference is deleted, at
  // once on the running JavaScript thread of `home`, else there on a later turn, or when the
  // table closes, whichever comes first.
  void Remove(Entry* entry /* I/O */, const JsDispatcherRef& home /* I */);

  // On the JavaScript thread, when the environment ends: deletes every reference left.
  void Close();

  // References made by any table and not deleted yet (the test build reports it).
  static int64_t LiveCount();

 private:
  void DeleteWaiting();
  void Delete(napi_ref ref);

  napi_env env_;
  std::mutex mutex_;
  Entry* head_ = nullptr;
  std::vector<napi_ref> waiting_;  // removed off the JavaScript thread, deleted on it
  bool closed_ = false;
};

}  // namespace voice
