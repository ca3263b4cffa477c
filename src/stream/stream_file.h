// File functions on NUL-terminated UTF-8 paths. On Windows they go through the runtime's
// wide-character functions; on every platform a path that is not valid UTF-8 fails with
// errno ENOENT, as an empty path would. A failing call leaves errno set.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>

#if defined(_WIN32)
typedef struct _stat StreamFileStat;
#else
typedef struct stat StreamFileStat;
#endif

// Returns an open stream, or null.
FILE* OpenFileUtf8(const char* path,   /* I */
                   const char* mode);  /* I */
// Returns 0 and fills `record` on success.
int StatFileUtf8(const char* path,         /* I */
                 StreamFileStat* record);  /* O */
// Returns 0 on success.
int RemoveFileUtf8(const char* path);  /* I */

// Writes `size` bytes to `file`; returns the count written, short on failure.
size_t StreamFileWrite(const void* data,  /* I */
                       size_t size,       /* I */
                       FILE* file);       /* I/O */

// Replaces the write function behind StreamFileWrite (null restores fwrite), so that tests
// can make writes fail. Not for use while an engine is recording.
typedef size_t (*StreamFileWriteFn)(const void* data, size_t size, size_t count, FILE* file);
void StreamFileSetWriteHook(StreamFileWriteFn fn);  /* I */
