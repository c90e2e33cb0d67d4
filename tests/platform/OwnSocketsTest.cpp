// Finding this process's socket connected to a path (the display server's, as the window leaves
// the screen at the end) touches no file the process holds: a file open on a disk that no longer
// answers stat does not hold the search.
#include "platform/OwnSockets.h"

#include "support/GateCard.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace tarvo;

namespace {

// A listening Unix socket at a path and a connection to it from this process.
struct Listening {
    int server = -1;
    int client = -1;
    explicit Listening(const QByteArray& path)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
        server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(server, 1) != 0
            || ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(client);
            client = -1;
        }
    }
    ~Listening()
    {
        if (client >= 0) ::close(client);
        ::close(server);
    }
};

} // namespace

TEST(OwnSockets, TheSocketConnectedToAPathIsFound)
{
    tarvotest::TempDir tmp;
    const Listening display(QFile::encodeName(tmp.file("display-0")));
    ASSERT_GE(display.client, 0);
    const Listening other(QFile::encodeName(tmp.file("other")));
    ASSERT_GE(other.client, 0);
    EXPECT_EQ(OwnSockets::connectedTo(QFile::encodeName(tmp.file("display-0"))), display.client);
    EXPECT_EQ(OwnSockets::connectedTo(QFile::encodeName(tmp.file("other"))), other.client);
    EXPECT_EQ(OwnSockets::connectedTo(QFile::encodeName(tmp.file("nobody"))), -1);
}

// A file of ours open on a disk whose stat is held: the search comes back, having found the
// socket, and never asked that disk.
TEST(OwnSockets, AFileOpenOnADiskThatHoldsStatDoesNotHoldTheSearch)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    tarvotest::TempDir tmp;
    tarvotest::writeFile(tmp.file("files/held.MP4"), "x");
    tarvotest::GateCard gate(tmp.file("files"), tmp.file("dead"), tmp.file("hold"), tarvotest::GateCard::Stall::stat,
                             QStringLiteral("held"), 0, false);
    ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();
    const int file = ::open(QFile::encodeName(tmp.file("dead/held.MP4")).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    const Listening display(QFile::encodeName(tmp.file("display-0")));
    ASSERT_GE(display.client, 0);
    gate.hold();

    std::atomic<bool> done {false};
    std::atomic<int> found {-1};
    std::thread search([&] {
        found = OwnSockets::connectedTo(QFile::encodeName(tmp.file("display-0")));
        done = true;
    });
    // Whichever comes first: the search's end, or the disk holding a stat.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done && !gate.waitStalled(20) && std::chrono::steady_clock::now() < deadline) {
    }
    const bool stalled = gate.waitStalled(0);
    gate.release();
    search.join();
    EXPECT_FALSE(stalled) << "the search asked the disk that does not answer";
    EXPECT_EQ(found.load(), display.client);
    ::close(file);
}
