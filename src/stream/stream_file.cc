#include "stream/stream_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/x_platform.h"

namespace {

std::atomic<StreamFileWriteFn> g_write_fn{nullptr};
std::atomic<int64_t> g_room{0};

// The disk of StreamFileLimitRoom: takes what fits into the room left.
size_t LimitedWrite(int fd, const void* data, size_t size) {
  int64_t room = g_room.load();
  size_t take = 0;
  do {
    take = room <= 0 ? 0 : (static_cast<uint64_t>(room) < size ? static_cast<size_t>(room) : size);
  } while (!g_room.compare_exchange_weak(room, room - static_cast<int64_t>(take)));
  const size_t took = take > 0 ? XFileWrite(fd, data, take) : 0;
  if (took < size) errno = ENOSPC;
  return took;
}

// Writes `size` bytes unless an earlier write failed; false with errno set when not all of
// them reached the file.
bool WriteOut(StreamFile* file, const uint8_t* data, size_t size) {
  if (file->failed) {
    errno = ENOSPC;
    return false;
  }
  StreamFileWriteFn fn = g_write_fn.load(std::memory_order_relaxed);
  const size_t took = fn != nullptr ? fn(file->fd, data, size) : XFileWrite(file->fd, data, size);
  file->written += took;
  if (took == size) return true;
  file->failed = true;
  return false;
}

// Writes the buffer and empties it; false with errno set when a write failed now or before.
bool Drain(StreamFile* file) {
  const uint32_t used = file->used;
  file->used = 0;
  if (used == 0) {
    if (!file->failed) return true;
    errno = ENOSPC;
    return false;
  }
  return WriteOut(file, file->buffer, used);
}

}  // namespace

bool StreamFileOpen(StreamFile* file, const char* path, uint8_t* buffer, uint32_t capacity) {
  *file = StreamFile{};
  file->fd = XFileCreateUtf8(path);
  if (file->fd < 0) return false;
  file->buffer = buffer;
  file->capacity = capacity;
  return true;
}

bool StreamFileAppend(StreamFile* file, const void* data, size_t size, const void* more,
                      size_t more_size) {
  const size_t total = size + more_size;
  bool ok = true;
  if (total > file->capacity - file->used) {
    ok = Drain(file);
    if (total > file->capacity) {
      ok = WriteOut(file, static_cast<const uint8_t*>(data), size) && ok;
      return WriteOut(file, static_cast<const uint8_t*>(more), more_size) && ok;
    }
  }
  memcpy(file->buffer + file->used, data, size);
  if (more_size > 0) memcpy(file->buffer + file->used + size, more, more_size);
  file->used += static_cast<uint32_t>(total);
  return ok && !file->failed;
}

// The errno of the first failing step survives the close.
int StreamFileFinish(StreamFile* file, int64_t* size) {
  bool ok = Drain(file);
  int err = errno;
  // A file removed while open has no name left: its size says nothing about the disk.
  const bool named = ok && size != nullptr && XFileIsNamed(file->fd) == 1;
  if (XFileClose(file->fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  file->fd = -1;
  if (size != nullptr) *size = ok && named ? static_cast<int64_t>(file->written) : -1;
  if (ok) return 0;
  errno = err;
  return EOF;
}

void StreamFileSetWriteHook(StreamFileWriteFn fn) {
  g_write_fn.store(fn, std::memory_order_relaxed);
}

void StreamFileLimitRoom(int64_t room) {
  g_room.store(room);
  StreamFileSetWriteHook(room < 0 ? nullptr : &LimitedWrite);
}
