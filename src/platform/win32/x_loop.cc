// Win32: the loop queue is an I/O completion port with no file, used as a FIFO of packets.
#include <windows.h>

#include "platform/common/x_internal.h"

XHandle XCreateLoopQueue() { return CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0); }

int XPostLoopPacket(XHandle queue, uint32_t bytes, uintptr_t key, uintptr_t overlapped) {
  if (queue == nullptr) return 0;
  return PostQueuedCompletionStatus(queue, bytes, key, reinterpret_cast<LPOVERLAPPED>(overlapped));
}

int XPostLoopMessage(XHandle queue, uint32_t id, uintptr_t wParam, uintptr_t lParam) {
  return XPostLoopPacket(queue, XLoopPacketBytes(id), wParam, lParam);
}

int XGetLoopMessage(XHandle queue, uint32_t timeoutMs, XLoopMessage* message) {
  if (queue == nullptr) return 0;
  OVERLAPPED_ENTRY entry = {};
  ULONG removed = 0;
  BOOL ok;
  // Alertable, so that timers set by this thread run; after they ran, wait again in full.
  do {
    ok = GetQueuedCompletionStatusEx(queue, &entry, 1, &removed, timeoutMs, TRUE);
  } while (!ok && GetLastError() == WAIT_IO_COMPLETION);
  if (!ok || removed == 0) return 0;
  XDecodeLoopPacket(entry.dwNumberOfBytesTransferred, entry.lpCompletionKey,
                    reinterpret_cast<uintptr_t>(entry.lpOverlapped), message);
  return 1;
}

void XCloseLoopQueue(XHandle* queue) {
  if (*queue == nullptr) return;
  CloseHandle(*queue);
  *queue = nullptr;
}
