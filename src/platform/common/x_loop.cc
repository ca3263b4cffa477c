// The loop-thread operations that need no system call of their own.
#include "platform/common/x_internal.h"

XHandle XCreateLoopThreadWith(XThreadCreator createThread, XThreadRoutine routine, void* context,
                              int highPriority, int suspended, XHandle* queue) {
  XHandle created = XCreateLoopQueue();
  if (created == nullptr) return nullptr;
  // The routine may read the queue through its context from its first instruction.
  *queue = created;
  XHandle thread = createThread(routine, context, highPriority, suspended);
  if (thread == nullptr) XCloseLoopQueue(queue);
  return thread;
}

XHandle XCreateLoopThread(XThreadRoutine routine, void* context, int highPriority, int suspended,
                          XHandle* queue) {
  return XCreateLoopThreadWith(XCreateThread, routine, context, highPriority, suspended, queue);
}

int XClearLoopMessages(XHandle queue) {
  if (queue == nullptr) return 0;
  XLoopMessage message;
  while (XGetLoopMessage(queue, 0, &message)) {
  }
  return 1;
}
