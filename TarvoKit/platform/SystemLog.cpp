#include "platform/SystemLog.h"

#include <QByteArray>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <syslog.h>
#include <unistd.h>

namespace tarvo {

namespace {

// What the program's end gives the log's thread to write what it still holds.
constexpr double endDrainSeconds = 2.0;

struct Entry {
    QByteArray bytes; // the line with its newline
    uint64_t lines = 0; // how many handed-over lines it stands for (a note of dropped ones: none)
};

struct Queue {
    std::mutex lock;
    std::condition_variable wake;    // a line waits for the log's thread
    std::condition_variable written; // lines were written or dropped
    std::deque<Entry> entries;
    uint64_t handed = 0;  // lines handed over so far
    uint64_t done = 0;    // of them, written or dropped
    uint64_t dropped = 0; // dropped since the last note of them
    bool started = false;
};

// Never destroyed: the log's thread may still be inside a write held by its disk while the
// program ends, and must not find its queue gone.
Queue& queue()
{
    static Queue* q = new Queue;
    return *q;
}

void writeAll(const QByteArray& bytes)
{
    const char* p = bytes.constData();
    size_t left = size_t(bytes.size());
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // standard error closed or failing: the line is lost there
        p += n;
        left -= size_t(n);
    }
}

void writeEntry(const Entry& e)
{
    // The line is data, never a format; syslog gets it without its newline.
    ::syslog(LOG_NOTICE, "%.*s", int(e.bytes.size() - 1), e.bytes.constData());
    writeAll(e.bytes);
}

Entry droppedNote(uint64_t count)
{
    return Entry{droppedLogLines(count).toUtf8() + '\n', 0};
}

void writeLines()
{
    pthread_setname_np(pthread_self(), "log.writer");
    Queue& q = queue();
    std::unique_lock l(q.lock);
    for (;;) {
        q.wake.wait(l, [&] { return !q.entries.empty() || q.dropped > 0; });
        // Lines were dropped and none came since: they are said now that the log takes lines.
        if (q.entries.empty()) {
            q.entries.push_back(droppedNote(q.dropped));
            q.dropped = 0;
        }
        const Entry e = std::move(q.entries.front());
        q.entries.pop_front();
        l.unlock();
        writeEntry(e);
        l.lock();
        q.done += e.lines;
        q.written.notify_all();
    }
}

void drainAtEnd() { flushSystemLog(endDrainSeconds); }

// Under the queue's lock.
void startWriter(Queue& q)
{
    if (q.started) return;
    q.started = true;
    try {
        std::thread(writeLines).detach();
        std::atexit(drainAtEnd);
    } catch (const std::system_error&) {
        // No thread: the lines wait in the queue, and are dropped once it is full.
    }
}

} // namespace

QString droppedLogLines(unsigned long long count)
{
    return QString::number(count) + QStringLiteral(" line(s) of this log were dropped: the log (standard error or "
                                                   "the system log) did not take them in time");
}

void systemLog(const QString& line)
{
    QByteArray bytes = line.toUtf8();
    bytes += '\n';
    Queue& q = queue();
    {
        std::lock_guard g(q.lock);
        startWriter(q);
        ++q.handed;
        // The note of lines dropped comes before the first line kept after them.
        if (q.dropped > 0 && q.entries.size() + 2 <= systemLogQueueLines) {
            q.entries.push_back(droppedNote(q.dropped));
            q.dropped = 0;
        }
        if (q.dropped == 0 && q.entries.size() < systemLogQueueLines) {
            q.entries.push_back(Entry{std::move(bytes), 1});
        } else {
            ++q.dropped;
            ++q.done;
        }
    }
    q.wake.notify_one();
}

bool flushSystemLog(double within)
{
    Queue& q = queue();
    std::unique_lock l(q.lock);
    const uint64_t until = q.handed;
    return q.written.wait_for(l, std::chrono::duration<double>(within), [&] { return q.done >= until; });
}

} // namespace tarvo
