// Buffered file: a first-in, first-out byte queue whose front lives in memory
// and whose back spills into a temporary file. While the queue fits into the
// buffer no file access takes place; the file exists only while the queue
// does.
#pragma once

#include <windows.h>

#include <cstdint>

constexpr int kBufferedFileNameSize = 255;  // path with its NUL

// Lives at the start of one XmemBlock, its buffer right behind it.
struct BufferedFile {
    char name[kBufferedFileNameSize];  // the file's path
    HANDLE handle;                     // the open spill file
    std::int32_t capacity;             // buffer size, fixed at creation
    std::int32_t fill;                 // bytes held in the buffer from its start
    std::int32_t readPos;              // buffer bytes already taken by reads
    std::int32_t fileEnd;              // next spill is written here
    std::int32_t fileReadOff;          // next spilled byte not yet read back
    std::uint8_t* buffer;              // capacity bytes after this record
};

// Creates (or empties) the file at path and an empty queue with a buffer of
// size bytes. None when memory or the file cannot be had, when the path does
// not fit the name field, or when size is below 1 (a queue without buffer
// could never give its bytes back).
BufferedFile* BufferedFileCreate(const char* path, std::int32_t size);

// Appends n bytes; returns how many were accepted.
std::int32_t BufferedFileWrite(BufferedFile* file, const void* data, std::int32_t n);

// Takes up to n bytes from the front; returns how many were delivered.
std::int32_t BufferedFileRead(BufferedFile* file, void* destination, std::int32_t n);

// Closes and deletes the file and frees the record; null is ignored. Returns 0.
std::int32_t BufferedFileClose(BufferedFile* file);
