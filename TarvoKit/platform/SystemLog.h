#pragma once
// The process's log: one line to the system log (syslog, read with journalctl) and the same line
// to standard error.
//
// Standard error may lead to a file on a disk that holds its writes, or to a pipe nobody reads,
// and the system log's socket to a journal that has stopped reading: a thread writing there waits
// for as long as they do. No thread of the program's work ever does. A line is handed to a queue
// of bounded size and written by one thread of the log's own; when the queue is full (that thread
// is held in a write), the line is dropped and counted, and once the log takes lines again it
// says how many it lost, in their place.

#include <QString>

#include <cstddef>

namespace tarvo {

// How many lines wait for the log's thread at most; a line beyond them is dropped.
inline constexpr std::size_t systemLogQueueLines = 1024;

// Hands one line over for syslog(3) at the notice level and standard error, and returns at once,
// whether or not it can be written now. Thread-safe; lines keep the order they were handed over in.
void systemLog(const QString& line);

// Waits at most `within` seconds until every line handed over before the call is written (or
// dropped); true when they are. For the program's end, which writes its last lines before it goes,
// and for a reader of standard error that must see a line there.
bool flushSystemLog(double within);

// The line that stands for lines the log could not take.
QString droppedLogLines(unsigned long long count);

} // namespace tarvo
