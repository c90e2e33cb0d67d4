/*
 * Tests a loopback HTTP server that hands out registered byte sources, whole or by range, under
 * addresses holding a token and an id. The parsers are called directly first; the fixture then
 * starts a server with one 100-byte source for each test and talks to it through curl, or through
 * raw sockets where the exact bytes or the moment of closing matter. Later tests build their own
 * servers to inject accept errors, exhaust descriptors, stall a client, or let ffmpeg read a file
 * through a tap that hashes it on the way. Counters on the server confirm what was really sent.
 */
#include "verify/RangeServer.h"

#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "support/TestSupport.h"
#include "verify/BlockVerifier.h"
#include "verify/TapFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <xxhash.h>

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tarvo;

namespace {

// A served file held in memory.
class MemorySource : public TapSource {
public:
    explicit MemorySource(QByteArray bytes) : bytes_(std::move(bytes)) {}
    int64_t length() const override { return bytes_.size(); }
    // Gives fewer bytes than asked near the end: with 100 held, 50 wanted at offset 90 gives 10,
    // and at 100 or beyond gives 0. The failure flag is looked at first, so once it is set even a
    // read past the end throws.
    int64_t read(int64_t offset, void* into, int64_t count) override
    {
        if (failing_) throw IOError(QStringLiteral("read"), QStringLiteral("/memory"), EIO);
        if (offset >= bytes_.size()) return 0;
        const int64_t n = std::min<int64_t>(count, bytes_.size() - offset);
        std::memcpy(into, bytes_.constData() + offset, size_t(n));
        return n;
    }
    // A fixed figure, so that the tests can tell the source's share of activity() from the bytes
    // sent: 300 bytes served must show as 1300.
    int64_t fromDisk() const override { return 1000; }
    // Set by the test while the server's threads may be reading, hence atomic.
    std::atomic<bool> failing_{false};

private:
    QByteArray bytes_;
};

// The outcome of one curl run. A status of 0 means that no status line arrived, and a body cut
// short shows in exitCode, not in status.
struct Response {
    int exitCode = -1;
    int status = 0;
    QMap<QByteArray, QByteArray> headers; // names lower case
    QList<QByteArray> headerLines;        // as sent, in order (last response)
    QByteArray body;
    QByteArray err;
};

// One request through curl; -D writes the response head, -o the body.
Response curl(const QStringList& args, const QString& url, const QString& dir)
{
    const QString head = dir + "/head.txt";
    const QString body = dir + "/body.bin";
    // Calls with the same folder reuse both files. Without the removal, a request that got no
    // answer would show the head and body of the one before.
    QFile::remove(head);
    QFile::remove(body);
    // The time limit turns a server that hangs into a failed run. The caller's options follow the
    // fixed ones and the address comes last.
    const auto r = tarvotest::run("curl", QStringList{"-s", "-S", "--max-time", "20", "-D", head, "-o", body}
                                              + args + QStringList{url});
    Response out;
    out.exitCode = r.exitCode;
    out.err = r.err;
    QFile h(head);
    if (h.open(QIODevice::ReadOnly)) {
        for (const QByteArray& raw : h.readAll().split('\n')) {
            // Lines end in CRLF and the split is at LF, so one trailing CR is taken off.
            const QByteArray line = raw.endsWith('\r') ? raw.chopped(1) : raw;
            // Each status line starts the record afresh, so if several heads were written only the
            // last one remains.
            if (line.startsWith("HTTP/")) {
                // "HTTP/1.1 206 Partial Content" split at blanks gives "206" as field 1. A line
                // without that field gives 0.
                out.status = line.split(' ').value(1).toInt();
                out.headers.clear();
                out.headerLines.clear();
                out.headerLines << line;
                continue;
            }
            if (line.isEmpty()) continue;
            out.headerLines << line;
            const int colon = int(line.indexOf(':'));
            // "Content-Length: 100" is stored as content-length with the value 100. A line with no
            // colon, or starting with one, stays in headerLines only; a repeated name keeps its
            // last value.
            if (colon > 0) out.headers[line.left(colon).toLower()] = line.mid(colon + 1).trimmed();
        }
    }
    QFile b(body);
    if (b.open(QIODevice::ReadOnly)) out.body = b.readAll();
    return out;
}

// A raw client for what curl will not send.
int connectTo(uint16_t port)
{
    // Close-on-exec keeps this socket out of the programs the tests start. A child holding a
    // duplicate would keep the connection open after the test closed its own.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << errno;
    // After ten seconds without data recv gives -1, which readToClose marks as a timeout and
    // readResponse as closed, so that the comparison fails instead of blocking.
    timeval guard {10, 0}; // only against a hanging test
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    return fd;
}

// Returns void because a fatal GoogleTest assertion needs that. MSG_NOSIGNAL turns a connection
// already closed by the server into a failed assertion; otherwise SIGPIPE would end the whole test
// program.
void sendText(int fd, const QByteArray& bytes)
{
    ASSERT_EQ(::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL), bytes.size());
}

// Everything the server sends until it closes the connection; "timeout" when it does not.
QByteArray readToClose(int fd)
{
    QByteArray out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0) return out;
        if (n < 0) {
            if (errno == EINTR) continue;
            // A reset counts as a close: TCP sends one when a socket is closed with input still
            // unread, as can happen when the server drops a request early.
            if (errno == ECONNRESET) return out;
            // The mark is appended to what came so far, so a test that expects an empty or exact
            // answer fails when the connection is left open.
            return out + "<timeout>";
        }
        out.append(buffer, int(n));
    }
}

// Reads one response head (up to the empty line) plus `body` bytes.
QByteArray readResponse(int fd, int body)
{
    QByteArray out;
    char c;
    // Read one byte at a time so that nothing beyond this response leaves the socket: the next
    // answer on the same connection stays there for the next call. The body's length comes from
    // the caller, Content-Length is not consulted.
    while (!out.endsWith("\r\n\r\n")) {
        if (::recv(fd, &c, 1, 0) != 1) return out + "<closed>";
        out.append(c);
    }
    for (int i = 0; i < body; ++i) {
        if (::recv(fd, &c, 1, 0) != 1) return out + "<closed>";
        out.append(c);
    }
    return out;
}

QString pathOf(const QString& url)
{
    return QUrl(url).path();
}

// `extra` must be made of whole header lines, each with its own CRLF, because the empty line that
// ends the head follows it directly.
QByteArray getRequest(const QString& url, uint16_t port, const QByteArray& extra = {})
{
    return "GET " + pathOf(url).toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n"
           + extra + "\r\n";
}

class RangeServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the tests can rely on the
        // members set below.
        if (!tarvotest::hasTool("curl")) GTEST_SKIP() << "curl is not installed";
        // The ranges, lengths and byte counts written out in the tests all rest on these 100
        // bytes.
        data = tarvotest::randomBytes(100, 3);
        server = std::make_unique<RangeServer>();
        source = std::make_shared<MemorySource>(data);
        url = server->registerSource(source, "clip.mov");
        port = QString::number(server->port());
    }

    tarvotest::TempDir tmp;
    QByteArray data;
    std::unique_ptr<RangeServer> server;
    // Kept here as well as registered, so that a test can make it fail after the server has taken
    // it.
    std::shared_ptr<MemorySource> source;
    QString url;
    QString port;
};

} // namespace

TEST(RangeServerParts, TargetsRangesAndNames)
{
    const QByteArray token = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(RangeServer::parseTarget("/" + token + "/00ff/clip.mov", token),
              std::make_optional(std::make_pair(QByteArray("00ff"), QByteArray("clip.mov"))));
    // An id in capitals is accepted, and so is an empty name as long as the slash before it is
    // there.
    EXPECT_EQ(RangeServer::parseTarget("/" + token + "/00FF/", token)->second, QByteArray());
    // The name comes back as it was sent: escapes are not decoded and a query is not cut off.
    EXPECT_EQ(RangeServer::parseTarget("/" + token + "/1/a%20b?x=1", token)->second, QByteArray("a%20b?x=1"));
    // The last target splits into four segments as a good one does, but the token stands first,
    // where a leading slash would leave an empty segment.
    for (const QByteArray& bad : QList<QByteArray>{"/0123456789abcdef0123456789abcdee/00ff/clip.mov", // one character off
                                  "/0123456789abcdef0123456789abcde/00ff/clip.mov",  // short token
                                  "/" + token + "/00fg/clip.mov",                    // id not hexadecimal
                                  "/" + token + "//clip.mov",                        // empty id
                                  "/" + token + "/00ff/clip.mov/more",               // fifth segment
                                  "/" + token + "/00ff",                             // no name
                                  token + "/00ff/clip.mov/"})
        EXPECT_FALSE(RangeServer::parseTarget(bad, token)) << bad.constData();

    using R = std::optional<std::pair<int64_t, int64_t>>;
    auto r = [](int64_t a, int64_t b) { return R(std::make_pair(a, b)); };
    // An empty result means the range is refused. An end past the file is cut to its last byte
    // (90-1000 of 100 gives 90-99), and a suffix longer than the file gives all of it (-500 gives
    // 0-99). A start at the length, a reversed pair, a list or a signed number is refused, and so
    // is a number too large for 64 bits, which must not wrap into a valid offset.
    struct Case {
        const char* value;
        int64_t length;
        R expected;
    } cases[] = {
        {"bytes=0-0", 100, r(0, 0)},      {"bytes=-500", 100, r(0, 99)},   {"bytes=-10", 100, r(90, 99)},
        {"bytes=90-1000", 100, r(90, 99)}, {"bytes=10-", 100, r(10, 99)},  {"BYTES= 5 - 7 ", 100, r(5, 7)},
        {"bytes=100-", 100, R()},         {"bytes=5-2", 100, R()},         {"bytes=0-1,3-4", 100, R()},
        {"bytes=-0", 100, R()},           {"bytes=-5", 0, R()},            {"bytes=0-", 0, R()},
        {"bytes=+1-2", 100, R()},         {"bytes=1", 100, R()},           {"items=0-1", 100, R()},
        {"bytes=99999999999999999999-", 100, R()},
    };
    for (const Case& c : cases) EXPECT_EQ(RangeServer::parseRange(c.value, c.length), c.expected) << c.value;

    // Each replaced character gives one underscore, so the blank and the bracket after "01" become
    // two.
    EXPECT_EQ(RangeServer::safeName("clip 01 (copy).mov"), "clip_01__copy_.mov");
    // Only the part after the last slash is kept, so a name cannot add a segment to the address.
    EXPECT_EQ(RangeServer::safeName("A001/C002_x.MXF"), "C002_x.MXF");
    EXPECT_EQ(RangeServer::safeName(""), "clip");
    // Replacement goes by character, not by byte: the accented letter takes two bytes in UTF-8 but
    // gives one underscore.
    EXPECT_EQ(RangeServer::safeName(QString::fromUtf8("Caf\u00e9.mov")), "Caf_.mov");
}

TEST_F(RangeServerTest, WholeFileKeepAliveAndHead)
{
    EXPECT_TRUE(url.startsWith("http://127.0.0.1:" + port + "/"));
    EXPECT_TRUE(url.endsWith("/clip.mov"));
    EXPECT_EQ(RangeServer::safeName("clip 01 (copy).mov"), "clip_01__copy_.mov");

    const Response r = curl({}, url, tmp.path());
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(r.status, 200);
    // Compared as a whole list, so an additional header or a changed order fails too.
    EXPECT_EQ(r.headerLines, (QList<QByteArray>{"HTTP/1.1 200 OK", "Content-Type: application/octet-stream",
                                                "Accept-Ranges: bytes", "Content-Length: 100",
                                                "Connection: keep-alive"}));
    EXPECT_EQ(r.body, data);

    // Two requests on one connection: the second one needs no new connection.
    const auto twice = tarvotest::run("curl", {"-s", "-o", "/dev/null", "-o", "/dev/null", "-w", "%{http_code} %{num_connects}\\n",
                                               url, url});
    EXPECT_EQ(twice.out, "200 1\n200 0\n") << twice.err.constData();

    const Response head = curl({"-I"}, url, tmp.path());
    EXPECT_EQ(head.status, 200);
    // HEAD must give the very same lines as GET, Content-Length: 100 included, although no body
    // follows.
    EXPECT_EQ(head.headerLines, r.headerLines);

    // No body follows the head of a HEAD answer: the next answer comes right after it.
    const int fd = connectTo(server->port());
    QByteArray both = getRequest(url, server->port(), "Connection: close\r\n");
    // Swaps the three letters of GET for HEAD and leaves the rest of the request as it is.
    both.replace(0, 3, "HEAD");
    sendText(fd, both + getRequest(url, server->port(), "Connection: close\r\n"));
    const QByteArray headAnswer = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nAccept-Ranges: "
                                  "bytes\r\nContent-Length: 100\r\nConnection: close\r\n\r\n";
    // The first request asks for the connection to be closed, so the second one, sent along with
    // it, goes unanswered. Exact equality shows that neither a body nor another head came after
    // this one.
    EXPECT_EQ(readToClose(fd), headAnswer);
    ::close(fd);

    // One plain GET, two on a shared connection, one HEAD by curl and one raw HEAD make five; the
    // GET sent behind the raw HEAD is not counted.
    EXPECT_EQ(server->requests(), 5);
    // Three GET bodies of 100 bytes each. Heads are left out of this count.
    EXPECT_EQ(server->bytesSent(), 300);
    EXPECT_EQ(server->activity(url), 1000 + 300);
}

TEST_F(RangeServerTest, Http10AndConnectionCloseEndTheConnection)
{
    // curl's -0 speaks HTTP/1.0, and the other case spells the value in mixed case: both must lead
    // to a close.
    for (const QStringList& args : {QStringList{"-0"}, QStringList{"-H", "Connection: ClOsE"}}) {
        const Response r = curl(args, url, tmp.path());
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.headers.value("connection"), "close");
        EXPECT_EQ(r.body, data);
    }
    // A raw client sees the connection closed right after the body.
    const int fd = connectTo(server->port());
    // No Connection field is sent: with HTTP/1.0 closing is the default.
    sendText(fd, "GET " + pathOf(url).toLatin1() + " HTTP/1.0\r\nHost: 127.0.0.1:" + port.toLatin1() + "\r\n\r\n");
    // If the connection stayed open, the timeout mark would follow the body and the check on the
    // ending would fail.
    const QByteArray all = readToClose(fd);
    EXPECT_TRUE(all.endsWith("\r\n\r\n" + data));
    ::close(fd);
}

TEST_F(RangeServerTest, Ranges)
{
    // `first` and `count` cut the expected body out of the fixture's data; a refused range has a
    // count of 0 and therefore an empty body.
    struct Case {
        const char* range;
        int status;
        const char* contentRange;
        int first;
        int count;
    } cases[] = {
        {"bytes=0-0", 206, "bytes 0-0/100", 0, 1},
        {"bytes=-500", 206, "bytes 0-99/100", 0, 100},
        {"bytes=-10", 206, "bytes 90-99/100", 90, 10},
        {"bytes=90-1000", 206, "bytes 90-99/100", 90, 10},
        {"bytes=100-", 416, "bytes */100", 0, 0},
        {"bytes=5-2", 416, "bytes */100", 0, 0},
        {"bytes=0-1,3-4", 416, "bytes */100", 0, 0},
    };
    for (const Case& c : cases) {
        const Response r = curl({"-H", QString("Range: ") + c.range}, url, tmp.path());
        EXPECT_EQ(r.status, c.status) << c.range;
        EXPECT_EQ(r.headers.value("content-range"), c.contentRange) << c.range;
        EXPECT_EQ(r.headers.value("content-length").toInt(), c.count) << c.range;
        EXPECT_EQ(r.body, data.mid(c.first, c.count)) << c.range;
        if (c.status == 416) {
            // A header that is missing reads as an empty value here, so this checks that no
            // Connection field was sent at all.
            EXPECT_EQ(r.headers.value("connection"), QByteArray()) << "416 keeps the connection";
        }
    }

    // A file of no bytes can be fetched whole, with length 0, but no range of it can be met, not
    // even one from 0, since there is no first byte.
    auto empty = std::make_shared<MemorySource>(QByteArray());
    const QString emptyUrl = server->registerSource(empty, "empty.mov");
    const Response whole = curl({}, emptyUrl, tmp.path());
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.headers.value("content-length"), "0");
    const Response ranged = curl({"-H", "Range: bytes=0-"}, emptyUrl, tmp.path());
    EXPECT_EQ(ranged.status, 416);
    EXPECT_EQ(ranged.headers.value("content-range"), "bytes */0");
}

TEST_F(RangeServerTest, RefusedRequests)
{
    const Response post = curl({"-X", "POST"}, url, tmp.path());
    EXPECT_EQ(post.status, 405);
    // The answer to a refused method names those that are accepted.
    EXPECT_EQ(post.headers.value("allow"), "GET, HEAD");
    EXPECT_EQ(post.headers.value("connection"), "close");

    // The Host field must name our address and port (its name in any case).
    for (const QString& host : {QString("Host:"), QString("Host: localhost:") + port, QString("Host: 127.0.0.1:1"),
                                QString("Host: 127.0.0.1")}) {
        // Given "Host:" with nothing after it, curl leaves the field out altogether. The others
        // carry a wrong name, a wrong port and no port.
        const Response r = curl({"-H", host}, url, tmp.path());
        EXPECT_EQ(r.status, 400) << host.toStdString();
        EXPECT_EQ(r.headers.value("connection"), "close");
    }
    EXPECT_EQ(curl({"-H", "HOST: 127.0.0.1:" + port}, url, tmp.path()).status, 200);

    const QString path = pathOf(url);
    // The path starts with a slash, so section 0 is empty, section 1 is the token and section 2
    // the id.
    const QString token = path.section('/', 1, 1);
    const QString id = path.section('/', 2, 2);
    QString wrongToken = token;
    // One hexadecimal digit is exchanged for another, so the token keeps its form and length and
    // only its value is wrong.
    wrongToken[5] = wrongToken[5] == QLatin1Char('a') ? QLatin1Char('b') : QLatin1Char('a');
    const QString base = "http://127.0.0.1:" + port + "/";
    // A wrong token, an id that is not hexadecimal, a segment too many and a well-formed id that
    // was never registered all get the same 404, so the answer does not tell which part was wrong.
    for (const QString& target : {base + wrongToken + "/" + id + "/clip.mov", base + token + "/" + id + "x/clip.mov",
                                  base + token + "/" + id + "/clip.mov/more", base + token + "/0123abcd/clip.mov"}) {
        const Response r = curl({}, target, tmp.path());
        EXPECT_EQ(r.status, 404) << target.toStdString();
        EXPECT_EQ(r.headers.value("connection"), QByteArray()) << "a 404 keeps the connection";
    }

    // Two spaces in the request line.
    const int fd = connectTo(server->port());
    sendText(fd, "GET  " + path.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1:" + port.toLatin1() + "\r\n\r\n");
    EXPECT_TRUE(readToClose(fd).startsWith("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
    ::close(fd);

    // A header line without a name.
    const int fd2 = connectTo(server->port());
    sendText(fd2, getRequest(url, server->port(), ": x\r\n"));
    EXPECT_TRUE(readToClose(fd2).startsWith("HTTP/1.1 400"));
    ::close(fd2);

    // Only the request with HOST in capitals was served; none of the refusals adds to the count.
    EXPECT_EQ(server->bytesSent(), 100);
}

TEST_F(RangeServerTest, OversizedOrNonAsciiHeadClosesWithoutAnswer)
{
    // A single header of 9000 characters takes the head over the limit. The server hangs up
    // without a status line, so the status stays 0.
    const Response big = curl({"-H", "X-Big: " + QString(9000, QLatin1Char('a'))}, url, tmp.path());
    EXPECT_EQ(big.exitCode, 52) << big.err.constData(); // empty reply from server
    EXPECT_EQ(big.status, 0);

    const int fd = connectTo(server->port());
    sendText(fd, getRequest(url, server->port(), "X-Name: caf\xc3\xa9\r\n"));
    // An empty result stands for a close without answer; a connection left open would give the
    // timeout mark.
    EXPECT_EQ(readToClose(fd), QByteArray());
    ::close(fd);

    // A head just at the limit is still served.
    QByteArray head = getRequest(url, server->port(), "X-Pad: ");
    // Takes off the CRLF of the closing empty line, so that the padding continues the X-Pad line.
    head.chop(2);
    // The 4 are the two CRLFs added after the padding: with 150 bytes so far, the padding is the
    // limit less 154.
    const int pad = RangeServer::maxHeaderBytes - int(head.size()) - 4;
    head += QByteArray(pad, 'p') + "\r\n\r\n";
    ASSERT_EQ(head.size(), RangeServer::maxHeaderBytes);
    const int fd2 = connectTo(server->port());
    sendText(fd2, head);
    EXPECT_TRUE(readResponse(fd2, 100).startsWith("HTTP/1.1 200 OK"));
    ::close(fd2);
}

TEST_F(RangeServerTest, IdleConnectionsAreClosedAfterTheirTime)
{
    // Set before the first connection is made, and far below the ten seconds after which the
    // client itself gives up, so an empty result can only come from the server's close.
    server->setHeaderTimeout(0.2);
    // Silent from the start.
    const int silent = connectTo(server->port());
    EXPECT_EQ(readToClose(silent), QByteArray());
    ::close(silent);

    // Kept alive after a response, then silent; also a head that never ends.
    const int kept = connectTo(server->port());
    sendText(kept, getRequest(url, server->port()));
    // The whole answer is taken first, so that the read after it sees nothing but the close.
    EXPECT_TRUE(readResponse(kept, 100).endsWith(data));
    EXPECT_EQ(readToClose(kept), QByteArray());
    ::close(kept);

    const int slow = connectTo(server->port());
    // A request line without the empty line that ends a head: the connection is dropped with no
    // error status.
    sendText(slow, "GET / HTTP/1.1\r\n");
    EXPECT_EQ(readToClose(slow), QByteArray());
    ::close(slow);
}

TEST_F(RangeServerTest, PipelinedRequestsAreAnsweredInTurn)
{
    const int fd = connectTo(server->port());
    // Both requests leave in one send, so the server must keep what it has read beyond the first
    // head. Of 100 bytes, 98- means the last two.
    sendText(fd, getRequest(url, server->port(), "Range: bytes=0-1\r\n") + getRequest(url, server->port(), "Range: bytes=98-\r\n"));
    const QByteArray first = readResponse(fd, 2);
    const QByteArray second = readResponse(fd, 2);
    EXPECT_TRUE(first.endsWith("\r\n\r\n" + data.left(2))) << first.constData();
    EXPECT_TRUE(second.endsWith("\r\n\r\n" + data.right(2))) << second.constData();
    ::close(fd);
}

TEST_F(RangeServerTest, ConnectionLimit)
{
    std::vector<int> open;
    for (int i = 0; i < RangeServer::maxConnections; ++i) open.push_back(connectTo(server->port()));
    // The ninth is accepted and closed at once; the eight still answer.
    const int ninth = connectTo(server->port());
    EXPECT_EQ(readToClose(ninth), QByteArray());
    ::close(ninth);
    // The refused connection must not take up a place in the count.
    EXPECT_EQ(server->openConnections(), RangeServer::maxConnections);
    sendText(open[3], getRequest(url, server->port()));
    EXPECT_TRUE(readResponse(open[3], 100).endsWith(data));

    // Once one closes, a new connection is served again.
    sendText(open[0], getRequest(url, server->port(), "Connection: close\r\n"));
    readToClose(open[0]);
    ::close(open[0]);
    // The client may see the close before the server has lowered its count, so the test waits for
    // the place to be free, up to 500 times 10 ms.
    for (int i = 0; i < 500 && server->openConnections() == RangeServer::maxConnections; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const Response r = curl({}, url, tmp.path());
    EXPECT_EQ(r.status, 200);
    // Starts at 1 because the first descriptor is already closed, and its number may since have
    // been given to another file.
    for (size_t i = 1; i < open.size(); ++i) ::close(open[i]);
}

TEST_F(RangeServerTest, ConnectionOfAnotherUserIsRefused)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    // Request and port are prepared before the fork, so the child needs neither memory nor the
    // server object: a lock held by another thread at that moment would stay locked in the child
    // for good.
    const QByteArray request = getRequest(url, server->port());
    const uint16_t p = server->port();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The group is changed before the user, since a process that has given up root may no longer
    // change its group. _exit skips the clean-up handlers that the child inherited from the test
    // program.
    if (child == 0) {
        // Only plain system calls here: the parent has threads.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(p);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(4);
        timeval guard {10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
        ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
        char buffer[256];
        // Closed or reset without data counts as refused and gives 0. Any byte received gives 1,
        // and another error, such as the ten-second timeout, gives 2.
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        ::_exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : n > 0 ? 1 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 2: hung, 3: setuid, 4: connect";
    // Checked before the request below, which adds its own 100 bytes.
    EXPECT_EQ(server->bytesSent(), 0);
    // Our own user is still served.
    EXPECT_EQ(curl({}, url, tmp.path()).status, 200);
}

TEST_F(RangeServerTest, UnregisterCloseAndSourceFailures)
{
    const QString other = server->registerSource(std::make_shared<MemorySource>(data), "b.mov");
    server->unregister(url);
    // Text that names no source must be ignored, not end in an error.
    server->unregister("not a url");
    EXPECT_EQ(curl({}, url, tmp.path()).status, 404);
    // No value, as opposed to 0, tells a source that is not registered from one that has not been
    // read.
    EXPECT_EQ(server->activity(url), std::nullopt);
    EXPECT_EQ(server->activity("http://127.0.0.1/x"), std::nullopt);
    // The neighbour is untouched by the removal: 1000 from its source and nothing sent yet.
    EXPECT_EQ(server->activity(other), 1000);

    // A source that fails mid-body: the client sees a body cut short.
    const QString failingUrl = server->registerSource(source, "c.mov");
    // The fixture's source was registered again under a new address; the flag is set only now, so
    // it is the read during the request that throws.
    source->failing_ = true;
    const Response cut = curl({}, failingUrl, tmp.path());
    // The status line has gone out before the first read fails and cannot be taken back, so the
    // failure reaches the client only as a missing body and curl's exit code.
    EXPECT_EQ(cut.status, 200);
    EXPECT_NE(cut.exitCode, 0);
    EXPECT_TRUE(cut.body.isEmpty());

    // Closing shuts open connections down and stops accepting.
    const int fd = connectTo(server->port());
    // Waits for the connection to be accepted. Otherwise close() might meet it still queued in the
    // kernel, and no open connection would be put to the test.
    for (int i = 0; i < 500 && server->openConnections() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    server->close();
    // A second close must do no harm.
    server->close();
    EXPECT_TRUE(server->isClosed());
    EXPECT_EQ(readToClose(fd), QByteArray());
    ::close(fd);
    // Nothing listens any more, so curl fails to connect and no status arrives.
    const Response after = curl({}, other, tmp.path());
    EXPECT_EQ(after.status, 0);
    EXPECT_NE(after.exitCode, 0);
}

TEST(RangeServer, AcceptLoopSurvivesPassingErrors)
{
    SKIP_WITHOUT_TOOL("curl");
    // Each passing error once, then real accepts.
    struct PassingErrors : RangeServer::Faults {
        // Guards the list, since acceptError() is called from the server's side and not by the
        // test.
        std::mutex m;
        std::vector<int> errors{EINTR, ECONNABORTED, EPROTO, EMFILE, ENFILE, ENOBUFS, ENOMEM, EBADF};
        // Hands out the listed errors in order, one for each call, then 0 for no fault, after
        // which accepting goes on for real.
        int acceptError() override
        {
            std::lock_guard l(m);
            if (errors.empty()) return 0;
            const int e = errors.front();
            errors.erase(errors.begin());
            return e;
        }
    } passing;
    RangeServer::Options options;
    // The server gets a bare pointer. `passing` is declared before it and so outlives it.
    options.faults = &passing;
    RangeServer server(options);
    const QByteArray data = tarvotest::randomBytes(1000, 4);
    const QString url = server.registerSource(std::make_shared<MemorySource>(data), "a.mov");
    tarvotest::TempDir tmp;
    // The kernel queues the connection while the accepts fail, so curl just waits; its time limit
    // catches an accept loop that has ended.
    const Response r = curl({}, url, tmp.path());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, data);
}

TEST(RangeServer, AcceptLoopSurvivesRunningOutOfDescriptors)
{
    RangeServer server;
    const QByteArray data = tarvotest::randomBytes(10, 5);
    const QString url = server.registerSource(std::make_shared<MemorySource>(data), "a.mov");
    // Made before the table is filled, as afterwards no number would be left for it.
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);

    // Fill the descriptor table, then connect: the accept fails with EMFILE until room is made.
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Only the soft limit is lowered. The hard one stays, so the old value can be set again
    // without special rights.
    rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    for (;;) {
        // Each duplicate takes the lowest free number until none is left below the limit. They all
        // refer to the client's socket, so closing them later does not end its connection.
        const int fd = ::fcntl(client, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) break;
        fillers.push_back(fd);
    }
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(server.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Needs no new descriptor on this side, and the kernel completes it without an accept.
    const int connected = ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // a few failed accepts
    // Descriptors and limit are put back before the assertions on the outcome: a failed ASSERT
    // returns at once and would leave the low limit to the tests that follow.
    for (int fd : fillers) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_EQ(connected, 0);
    // Shows that the loop really filled the table and did not stop at its first call.
    ASSERT_GT(fillers.size(), 10u);

    timeval guard {10, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    sendText(client, getRequest(url, server.port()));
    const QByteArray answer = readResponse(client, 10);
    EXPECT_TRUE(answer.endsWith(data)) << answer.constData() << " after " << fillers.size() << " descriptors";
    ::close(client);
}

TEST(RangeServer, SocketsAreCloseOnExec)
{
    RangeServer server;
    const QString url = server.registerSource(std::make_shared<MemorySource>(QByteArray("abc")), "a.mov");
    const int client = connectTo(server.port());
    // The accepted socket exists only once the server has taken the connection, and it is one of
    // the three looked for below.
    for (int i = 0; i < 500 && server.openConnections() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.openConnections(), 1);
    int sockets = 0;
    // Starts after the three standard streams. Numbers that are not open make readlink fail and
    // are passed over.
    for (int fd = 3; fd < 4096; ++fd) {
        char link[256];
        const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
        const ssize_t n = ::readlink(proc.constData(), link, sizeof link);
        // readlink does not end its text with a zero, so the length it returns is needed to build
        // the string.
        if (n <= 0 || !QByteArray(link, int(n)).startsWith("socket:")) continue;
        ++sockets;
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
    }
    EXPECT_GE(sockets, 3); // listener, accepted connection, our client
    ::close(client);
}

TEST(RangeServer, FfmpegReadsAClipThroughTheTap)
{
    SKIP_WITHOUT_TOOL("ffmpeg");
    tarvotest::TempDir tmp;
    const QString clip = tmp.file("A001C001.mov");
    const auto made = tarvotest::run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25",
                                                "-t", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-y", clip});
    ASSERT_EQ(made.exitCode, 0) << made.err.constData();
    const QByteArray card = tarvotest::readFile(clip);
    // More than one block of 16384 bytes, so there are at least two to compare.
    ASSERT_GT(card.size(), 20000);

    // The last block is hashed at its true length: a clip of 40000 bytes gives blocks of 16384,
    // 16384 and 7232.
    const int64_t block = 16384;
    std::vector<uint64_t> hashes;
    for (int64_t at = 0; at < card.size(); at += block)
        hashes.push_back(XXH3_64bits(card.constData() + at, size_t(std::min<int64_t>(block, card.size() - at))));
    const BlockManifest manifest = *BlockManifest::make(card.size(), block, hashes);

    // Two destination copies: one intact, one with a byte changed in the middle of the pictures.
    const int64_t flipAt = card.size() / 2;
    QByteArray damaged = card;
    // XOR with a value other than zero always changes the byte, whatever it was.
    damaged[int(flipAt)] = char(damaged[int(flipAt)] ^ 0x5a);
    for (const auto& [name, bytes] : {std::pair{QString("good.mov"), card}, std::pair{QString("bad.mov"), damaged}}) {
        tarvotest::writeFile(tmp.file(name), bytes);
        QFile f(tmp.file(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Makes sure the bytes are on the disk, and not only in the page cache, before a tap reads
        // them.
        ASSERT_EQ(::fsync(f.handle()), 0);
    }

    RangeServer server;
    for (const QString& name : {QString("good.mov"), QString("bad.mov")}) {
        // A new verifier for each copy, built from the card's hashes and not from those of the
        // copy.
        auto verifier = std::make_shared<BlockVerifier>(manifest);
        auto tap = std::make_shared<TapFile>(tmp.file(name), verifier);
        const QString url = server.registerSource(tap, name);
        const auto r = tarvotest::run("ffmpeg", {"-nostdin", "-v", "error", "-i", url, "-f", "null", "-"});
        // No exit code is asked of the damaged copy: a decoder may or may not notice one changed
        // byte. Its verifier has to.
        if (name == "good.mov") {
            EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        }
        // Has to be read before unregister(), after which the server no longer gives a figure for
        // this address.
        const auto activity = server.activity(url);
        ASSERT_TRUE(activity);
        EXPECT_GE(*activity, card.size());
        // The address is withdrawn first, so no new request can reach the tap once it is disposed.
        server.unregister(url);
        tap->dispose();

        // What ffmpeg read was hashed on the way: the whole clip, compared block by block.
        EXPECT_GT(verifier->verifiedBytes(), 0);
        if (name == "good.mov") {
            EXPECT_EQ(verifier->finish(), BlockOutcome::verified());
            EXPECT_EQ(verifier->verifiedBytes(), card.size());
        } else {
            // Names the block that holds the changed byte: in a clip of 40000 bytes the byte at
            // 20000 lies in block 1.
            EXPECT_EQ(verifier->finish(), BlockOutcome::mismatch(flipAt / block));
        }
    }
    EXPECT_GE(server.bytesSent(), 2 * card.size());
}

TEST(RangeServer, ClientThatStopsReadingIsDisconnected)
{
    RangeServer::Options options;
    // Nothing here ever reads, so no limit can be reached by a client that is merely slow; a
    // second is still far beyond what a busy machine holds a send that has room.
    options.sendTimeout = 1;
    RangeServer server(options);
    // 16 MiB is meant to be far more than the socket buffers take, so the server's send has to
    // stall.
    const QByteArray data = tarvotest::randomBytes(16 << 20, 6);
    const QString url = server.registerSource(std::make_shared<MemorySource>(data), "big.mov");
    const int fd = connectTo(server.port());
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sendText(fd, getRequest(url, server.port()));
    // Never read: once the socket buffers are full the send times out and the server lets go.
    // The bound is a watchdog only, for a server that would hold the connection for good.
    const auto watchdog = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // Before the connection is accepted the count of open ones is 0 as well; waiting for a request
    // too keeps the loop from ending that early.
    while ((server.openConnections() != 0 || server.requests() == 0) && std::chrono::steady_clock::now() < watchdog)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server.requests(), 1);
    EXPECT_EQ(server.openConnections(), 0);
    // The transfer must have been cut short, not finished into the buffers.
    EXPECT_LT(server.bytesSent(), data.size());
    ::close(fd);
}
