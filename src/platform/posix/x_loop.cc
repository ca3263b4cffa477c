// POSIX: the loop queue as a mutex-and-condition FIFO of the same packets a completion port
// carries.
#include <pthread.h>

#include <cstdlib>

#include "platform/common/x_internal.h"
#include "platform/posix/x_posix.h"

namespace {

// Enough for any burst the system posts, so posting does not allocate in practice.
constexpr uint32_t kInitialSlots = 64;

struct XLoopPacket {
  uint32_t bytes;
  uintptr_t key;
  uintptr_t overlapped;
};

// mutex_ guards the ring. The queued packets fill count_ slots from head_ onward, wrapping at
// capacity_, so head_ is the oldest packet.
struct XLoopQueue {
  pthread_mutex_t mutex_;
  pthread_cond_t cond_;
  XLoopPacket* slots_;  // ring buffer
  uint32_t capacity_;
  uint32_t head_;
  uint32_t count_;
};

XLoopQueue* AsQueue(XHandle handle) { return static_cast<XLoopQueue*>(handle); }

// Doubles the ring, keeping the packets in order. False when memory runs out.
bool Grow(XLoopQueue* queue) {
  const uint32_t capacity = queue->capacity_ * 2;
  // Doubling a capacity of 2^31 wraps to 0, which this test refuses. On any failure the old ring
  // is left untouched.
  if (capacity <= queue->capacity_) return false;
  XLoopPacket* slots = static_cast<XLoopPacket*>(malloc(capacity * sizeof(XLoopPacket)));
  if (slots == nullptr) return false;
  // Unwraps the ring so that the oldest packet lands in slot 0. With capacity 64 and head_ 60, i =
  // 3 reads slot 63 and i = 4 reads slot 0. The caller holds the mutex.
  for (uint32_t i = 0; i < queue->count_; ++i) {
    slots[i] = queue->slots_[(queue->head_ + i) % queue->capacity_];
  }
  free(queue->slots_);
  queue->slots_ = slots;
  queue->capacity_ = capacity;
  queue->head_ = 0;
  return true;
}

}  // namespace

XHandle XCreateLoopQueue() {
  XLoopQueue* queue = static_cast<XLoopQueue*>(calloc(1, sizeof(XLoopQueue)));
  if (queue == nullptr) return nullptr;
  queue->slots_ = static_cast<XLoopPacket*>(malloc(kInitialSlots * sizeof(XLoopPacket)));
  if (queue->slots_ == nullptr) {
    free(queue);
    return nullptr;
  }
  queue->capacity_ = kInitialSlots;
  // From here on each failure undoes just the steps that succeeded, in reverse order.
  if (pthread_mutex_init(&queue->mutex_, nullptr) != 0) {
    free(queue->slots_);
    free(queue);
    return nullptr;
  }
  if (XInitMonotonicCond(&queue->cond_) != 0) {
    pthread_mutex_destroy(&queue->mutex_);
    free(queue->slots_);
    free(queue);
    return nullptr;
  }
  return queue;
}

// Never waits for room: a full ring grows, and if it cannot, the packet is dropped and 0 returned.
int XPostLoopPacket(XHandle queue, uint32_t bytes, uintptr_t key, uintptr_t overlapped) {
  if (queue == nullptr) return 0;
  XLoopQueue* q = AsQueue(queue);
  pthread_mutex_lock(&q->mutex_);
  const bool room = q->count_ < q->capacity_ || Grow(q);
  if (room) {
    // The first free slot follows the newest packet: head_ 62 with 3 packets gives 65 % 64 = slot
    // 1.
    q->slots_[(q->head_ + q->count_) % q->capacity_] = XLoopPacket{bytes, key, overlapped};
    ++q->count_;
    pthread_cond_signal(&q->cond_);
  }
  pthread_mutex_unlock(&q->mutex_);
  return room ? 1 : 0;
}

int XPostLoopMessage(XHandle queue, uint32_t id, uintptr_t wParam, uintptr_t lParam) {
  return XPostLoopPacket(queue, XLoopPacketBytes(id), wParam, lParam);
}

// Returns 1 with a decoded message, or 0 on time-out or a null queue. The wait is alertable, so
// this thread's due timers run inside it with the queue unlocked, and their callbacks may post
// here. A time-out of 0 still takes a packet that is already queued.
int XGetLoopMessage(XHandle queue, uint32_t timeoutMs, XLoopMessage* message) {
  if (queue == nullptr) return 0;
  XLoopQueue* q = AsQueue(queue);
  pthread_mutex_lock(&q->mutex_);
  uint32_t result;
  do {
    // After timers ran the wait starts over with the full time-out.
    const uint64_t deadline = timeoutMs == X_INFINITE
                                  ? X_NO_DEADLINE
                                  : XDeadlineAfterNs(static_cast<uint64_t>(timeoutMs) * 1000000);
    result = XWaitLocked(&q->mutex_, &q->cond_, deadline, true, [q] { return q->count_ > 0; });
  } while (result == X_WAIT_IO_COMPLETION);
  XLoopPacket packet = {};
  if (result == X_WAIT_OBJECT_0) {
    packet = q->slots_[q->head_];
    q->head_ = (q->head_ + 1) % q->capacity_;
    --q->count_;
  }
  pthread_mutex_unlock(&q->mutex_);
  if (result != X_WAIT_OBJECT_0) return 0;
  // Works on the local copy, so decoding needs no lock.
  XDecodeLoopPacket(packet.bytes, packet.key, packet.overlapped, message);
  return 1;
}

// No thread may still be using the queue. Packets not yet fetched are dropped with the ring.
void XCloseLoopQueue(XHandle* queue) {
  if (*queue == nullptr) return;
  XLoopQueue* q = AsQueue(*queue);
  pthread_cond_destroy(&q->cond_);
  pthread_mutex_destroy(&q->mutex_);
  free(q->slots_);
  free(q);
  *queue = nullptr;
}
