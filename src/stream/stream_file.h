// Chunk files written whole: their bytes gather in a buffer that the caller owns and reach the
// file with one system write when the file is finished, or earlier when the buffer is full.
// Opening, measuring and removing files by UTF-8 path is the platform layer's.
#pragma once

#include <cstddef>
#include <cstdint>

struct StreamFile {
  int fd = -1;                // the open file, or -1
  uint8_t* buffer = nullptr;  // bytes not yet written
  uint32_t capacity = 0;
  uint32_t used = 0;
  uint64_t written = 0;  // bytes the file took
  bool failed = false;   // a write failed: the file takes no more bytes
};

inline bool StreamFileIsOpen(const StreamFile* file) { return file->fd >= 0; } /* I */

// Creates or truncates `path` for writing into `buffer`; false with errno set on failure.
bool StreamFileOpen(StreamFile* file,   /* O */
                    const char* path,   /* I */
                    uint8_t* buffer,    /* I */
                    uint32_t capacity); /* I */

// Adds the `size` bytes of `data`, then the `more_size` bytes of `more`, writing the buffer
// first when they do not fit, so that the two pieces never fall into different writes. Returns
// false, with errno set, when that write failed now or an earlier one did: after a failed
// write the file holds what reached it and takes nothing more, so that it never goes on
// after a cut.
bool StreamFileAppend(StreamFile* file,           /* I/O */
                      const void* data,           /* I */
                      size_t size,                /* I */
                      const void* more = nullptr, /* I */
                      size_t more_size = 0);      /* I */

// Writes what the buffer holds and closes the file: 0 when every byte reached it, otherwise
// EOF with errno set by the first step that failed. The file is closed in either case. With
// `size`, *size is the size of the file, known from what it took, or -1 when a write failed
// (the disk may hold part of a write) or the file was removed while open.
int StreamFileFinish(StreamFile* file,         /* I/O */
                     int64_t* size = nullptr); /* O */

// Replace the writes of the chunk files (null restores XFileWrite), so that tests can fake a
// failing or full disk. The function has XFileWrite's contract: it returns the bytes the file
// took, fewer than `size` with errno set when the write failed. Not for use while an engine is
// recording.
typedef size_t (*StreamFileWriteFn)(int fd, const void* data, size_t size);
void StreamFileSetWriteHook(StreamFileWriteFn fn); /* I */

// A full disk for tests: from now on the chunk files take `room` more bytes in all, and a
// write beyond that is short with ENOSPC; a negative `room` gives them the real disk again
// (XFileWrite). Not for use while an engine is recording.
void StreamFileLimitRoom(int64_t room); /* I */
