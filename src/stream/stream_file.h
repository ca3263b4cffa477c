// Buffered writes and the checked close of chunk files, with seams that let tests make them
// fail. Opening, measuring and removing files by UTF-8 path is the platform layer's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Writes `size` bytes to `file`; returns the count written, short on failure.
size_t StreamFileWrite(const void* data,  /* I */
                       size_t size,       /* I */
                       FILE* file);       /* I/O */

// Flushes and closes `file`: 0 when every buffered byte reached the file, otherwise EOF with
// errno set by the first step that failed. The stream is closed in either case. With `size`,
// the file is measured through the open stream between flush and close (no lookup by path):
// *size is its size on disk, or -1 when the flush or the measure failed or the file was
// removed meanwhile.
int StreamFileClose(FILE* file,              /* I */
                    int64_t* size = nullptr);  /* O */

// Replace the functions behind StreamFileWrite and StreamFileClose (null restores stdio), so
// that tests can fake a failing or full disk. Not for use while an engine is recording.
typedef size_t (*StreamFileWriteFn)(const void* data, size_t size, size_t count, FILE* file);
typedef int (*StreamFileCloseFn)(FILE* file);
void StreamFileSetWriteHook(StreamFileWriteFn fn);  /* I */
void StreamFileSetCloseHook(StreamFileCloseFn fn);  /* I */
