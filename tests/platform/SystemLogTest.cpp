#include "platform/SystemLog.h"
#include "platform/ChildLauncher.h"
#include "platform/ChildStat.h"
#include "support/TestSupport.h"

#include <QStringList>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <future>
#include <thread>
#include <vector>

TEST(SystemLog, WritesTheLineToStandardError)
{
    testing::internal::CaptureStderr();
    tarvo::systemLog(QString::fromUtf8("Local copy of the report failed: 100% \u2014 %s %n"));
    EXPECT_TRUE(tarvo::flushSystemLog(60));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Local copy of the report failed: 100% \u2014 %s %n\n");
}

namespace {

// Standard error on a pipe nobody reads, filled to the brim: a write there waits until someone
// reads. Put back as it was at the end.
class HeldStandardError {
public:
    HeldStandardError()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        readEnd_ = ends[0];
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(ends[1], STDERR_FILENO);
        ::close(ends[1]);
        // Filled without waiting, then made to wait again, as a pipe nobody reads does.
        const int flags = ::fcntl(STDERR_FILENO, F_GETFL);
        ::fcntl(STDERR_FILENO, F_SETFL, flags | O_NONBLOCK);
        const std::vector<char> block(4096, '.');
        while (::write(STDERR_FILENO, block.data(), block.size()) > 0 || errno == EINTR) {}
        ::fcntl(STDERR_FILENO, F_SETFL, flags);
        // What filled it is read and thrown away first when it is read.
        filled_ = true;
    }
    ~HeldStandardError()
    {
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
        if (readEnd_ >= 0) ::close(readEnd_);
    }
    bool ready() const { return filled_; }
    // Reads and throws away what comes, until `done` says so.
    void drainUntil(const std::function<bool()>& done)
    {
        char buf[65536];
        while (!done()) {
            pollfd p{readEnd_, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0 && ::read(readEnd_, buf, sizeof buf) <= 0) break;
        }
    }
    // Reads everything written there until a line is `last`; the filling dots left out.
    QStringList readUntil(const QString& last)
    {
        QByteArray all;
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(readEnd_, buf, sizeof buf);
            if (n <= 0) break;
            all.append(buf, n);
            while (all.startsWith('.')) all.remove(0, 1);
            if (('\n' + all).contains('\n' + last.toUtf8() + '\n')) break;
        }
        QStringList lines = QString::fromUtf8(all).split(u'\n');
        if (!lines.isEmpty() && lines.constLast().isEmpty()) lines.removeLast();
        return lines;
    }

private:
    int readEnd_ = -1;
    int saved_ = -1;
    bool filled_ = false;
};

} // namespace

// The program's threads log while standard error takes nothing: none of them waits for it. What
// did not fit is dropped, and once standard error takes lines again the log says how many it
// dropped, where they were, and goes on with the lines that came after.
TEST(SystemLog, AStandardErrorThatTakesNothingHoldsNoThreadAndTheDroppedLinesAreCounted)
{
    HeldStandardError err;
    ASSERT_TRUE(err.ready());
    constexpr int threads = 4;
    const int perThread = int(tarvo::systemLogQueueLines);
    std::vector<std::future<void>> work;
    for (int t = 0; t < threads; ++t)
        work.push_back(std::async(std::launch::async, [t, perThread] {
            for (int i = 0; i < perThread; ++i) tarvo::systemLog(QStringLiteral("work %1 line %2").arg(t).arg(i));
        }));
    // Every thread gets through its lines while the log is held (the bound is only there so that a
    // thread held for good fails the test instead of hanging it).
    const auto allDone = [&] {
        for (auto& w : work)
            if (w.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
        return true;
    };
    for (auto& w : work) {
        if (w.wait_for(std::chrono::seconds(60)) == std::future_status::ready) continue;
        err.drainUntil(allDone); // lets the held threads end
        FAIL() << "a thread waits on standard error";
    }
    EXPECT_FALSE(tarvo::flushSystemLog(0)) << "the log was written while standard error took nothing";

    // Standard error is read again: what the log kept is written, then one line more.
    QStringList lines;
    std::thread reader([&] { lines = err.readUntil(QStringLiteral("after")); });
    EXPECT_TRUE(tarvo::flushSystemLog(60));
    tarvo::systemLog(QStringLiteral("after"));
    reader.join();
    ASSERT_TRUE(tarvo::flushSystemLog(60));
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.constLast(), QStringLiteral("after"));

    // Each line whole and in its thread's order, every line written or counted as dropped, and the
    // count said once, after the lines kept before it and before the first one kept after.
    const QString noteEnd = tarvo::droppedLogLines(0).mid(1);
    qsizetype written = 0;
    qsizetype dropped = 0;
    qsizetype notes = 0;
    std::vector<int> lastOf(threads, -1);
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QString& line = lines[i];
        if (line.endsWith(noteEnd)) {
            ++notes;
            dropped += line.section(u' ', 0, 0).toLongLong();
            EXPECT_EQ(line, tarvo::droppedLogLines(line.section(u' ', 0, 0).toULongLong()));
            continue;
        }
        const QStringList words = line.split(u' ');
        ASSERT_EQ(words.size(), 4) << line.toStdString();
        const int t = words[1].toInt();
        const int n = words[3].toInt();
        ASSERT_TRUE(t >= 0 && t < threads) << line.toStdString();
        EXPECT_GT(n, lastOf[size_t(t)]) << line.toStdString();
        lastOf[size_t(t)] = n;
        ++written;
    }
    EXPECT_EQ(written + dropped, threads * perThread);
    EXPECT_GT(dropped, 0) << "nothing was dropped: the queue holds more than it says";
    EXPECT_LE(written, qsizetype(tarvo::systemLogQueueLines) + 1);
    EXPECT_EQ(notes, 1) << lines.filter(noteEnd).join(u'\n').toStdString();
}

// The thread that asks the disks logs on its way (here: the launcher it would ask is found
// stopped, and it says so before the spare serves) while standard error takes nothing: the
// question is answered all the same, and the line is written once standard error takes lines.
TEST(SystemLog, ADiskIsAskedWhileStandardErrorTakesNothing)
{
    const pid_t launcher = tarvo::ChildLauncher::pid(0);
    if (launcher <= 0 || tarvo::ChildLauncher::pid(1) <= 0) GTEST_SKIP() << "no launcher processes here";
    tarvotest::TempDir tmp;
    HeldStandardError err;
    ASSERT_TRUE(err.ready());
    ::kill(launcher, SIGSTOP);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume {launcher};
    ASSERT_TRUE(tarvotest::pollUntil([&] { return tarvotest::processState(launcher) == 'T'; }, 60000));

    auto asked = std::async(std::launch::async, [&] { return tarvo::ChildStat::answers(tmp.path(), 60); });
    if (asked.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        err.drainUntil([&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        FAIL() << "the question waited on standard error";
    }
    EXPECT_TRUE(asked.get());
    ::kill(launcher, SIGCONT);
    // Seen running again, so that a later stop of it is told again.
    EXPECT_TRUE(tarvotest::pollUntil([&] { return tarvotest::processState(launcher) != 'T'; }, 60000));
    EXPECT_TRUE(tarvo::ChildStat::answers(tmp.path(), 60));

    QStringList lines;
    std::thread reader([&] { lines = err.readUntil(QStringLiteral("asked")); });
    tarvo::systemLog(QStringLiteral("asked"));
    reader.join();
    EXPECT_TRUE(tarvo::flushSystemLog(60));
    EXPECT_FALSE(lines.filter(QStringLiteral("(pid %1) is stopped").arg(launcher)).isEmpty()) << lines.join(u'\n').toStdString();
}
