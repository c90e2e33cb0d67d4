#pragma once
// What the child of each question of platform/ChildStat.h does, in a fork of a launcher process
// (platform/ChildLauncher.h): plain calls on the disk, and one word back on its standard output.
// A child stuck in one of them waits there alone, holding none of the program's files.
#include <cstddef>
#include <cstdint>

namespace tarvo::ChildCalls {

// stat and statfs of the path (the data); the word: one byte once both came back.
void answerCall(const char* data, size_t size, int out);

// Every folder below the path (the data) read and every entry stat'ed; a walkProgress byte for
// each step that came back (dropped while the pipe is full), walkDone at the end.
void walkCall(const char* data, size_t size, int out);
constexpr char walkProgress = 1;
constexpr char walkDone = 2;

// The listing of a folder (the data: its path, then how many of its first entries are looked
// into, -1 for no names at all, then the most names carried of one folder, both int32). Its
// word, framed (a uint32 length first): ListFacts, then listTop and the folder's names (or
// listNone when it cannot be opened, nothing when no names were asked for), then for each folder
// looked into listInner, its name and its names; every name ended by a zero byte, each list by an
// empty name.
void listCall(const char* data, size_t size, int out);
constexpr char listTop = 'T';
constexpr char listNone = 'X';
constexpr char listInner = 'I';
struct ListFacts {
    uint8_t statfsOk;
    uint8_t writable;   // access(W_OK)
    uint8_t cut;        // a folder held more names than were carried
    uint8_t pad;
    int64_t blocks;     // statfs: f_blocks, f_bavail, f_frsize, f_flags, f_type
    int64_t available;
    int64_t fragment;
    int64_t flags;
    int64_t type;
};

// Up to a number of bytes (the data: the path, then the count as int32, a multiple of
// readAlignment) from the start of a file or device, past the page cache where the file system
// allows it. Its word, framed: the count read as int32 (-1 when it could not be opened), then the
// bytes.
void readCall(const char* data, size_t size, int out);
constexpr int readLimit = 64 * 1024;
constexpr int readAlignment = 4096;

// Removes files below the folder given as descriptor 3 (the data: the path of the removal's
// record, then the files relative to the folder, each ended by a zero byte), each through the
// folders of that same disk without following a link; then, once all are gone, the record. Its
// word: one byte, removedAll or removedSome (a file could not be reached on that disk).
void removeCall(const char* data, size_t size, int out);
constexpr char removedAll = 0;
constexpr char removedSome = 1;

} // namespace tarvo::ChildCalls
