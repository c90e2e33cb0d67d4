/*
 * Serves registered sources over HTTP on a loopback port, with one accept thread and one detached
 * thread per connection. A source is registered under a random id, and its URL carries that id and
 * the server's token; a request passes the peer check, then the token and id lookup, then the
 * range parser before source bytes are sent in chunks. The threads share Core, which they own
 * jointly with the server object, so a thread stuck in a slow read can outlive it. Closing sets a
 * flag and shuts the sockets down under the lock, and each thread then closes its own descriptors.
 */
#include "verify/RangeServer.h"

#include "foundation/IO.h"
#include "platform/FileCalls.h"
#include "platform/SerialQueue.h"

#include <QTextBoundaryFinder>
#include <QUrl>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tarvo {

namespace {

// The most read from a source and sent in one step; closing is checked for between steps.
constexpr int64_t bodyChunk = 262144;
constexpr int recvChunk = 4096;

// Two lower-case digits per byte, high half first: 0x1f gives "1f". The token comparison and the
// id lookup are exact, so the case matters.
QByteArray toHex(const unsigned char* bytes, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    QByteArray out;
    out.reserve(int(n * 2));
    for (size_t i = 0; i < n; ++i) {
        out.append(digits[bytes[i] >> 4]);
        out.append(digits[bytes[i] & 15]);
    }
    return out;
}

// Strips only spaces and tabs, so a stray CR or LF inside a header line is not quietly removed. A
// string of blanks comes back empty.
QByteArray trimSpaceTab(const QByteArray& s)
{
    int a = 0;
    int b = int(s.size());
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
    return s.mid(a, b - a);
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The cast is needed because char may be signed, and then no value would reach 0x80.
bool hasHighByte(const QByteArray& s)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

// A non-empty run of 0-9 that fits a signed 64-bit integer.
std::optional<int64_t> number(const QByteArray& s)
{
    if (s.isEmpty()) return std::nullopt;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const int d = c - '0';
        // Tests before multiplying, so the sum never overflows. For the last digit of
        // 9223372036854775807 the limit is 922337203685477580, which v just meets; a last digit of
        // 8 lowers the limit by one and the number is refused.
        if (v > (INT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

QByteArray decimal(int64_t v)
{
    return QByteArray::number(qlonglong(v));
}

void nameThread(const char* label)
{
    const QByteArray name = SerialQueue::threadName(QString::fromLatin1(label));
    pthread_setname_np(pthread_self(), name.constData());
}

// Sends every byte; false when the peer has gone, the send time-out passed or the socket was
// shut down. MSG_NOSIGNAL: a vanished peer is an error, never a SIGPIPE.
bool sendAll(int fd, const char* data, int64_t size)
{
    int64_t done = 0;
    while (done < size) {
        // send may take fewer bytes than offered, so the loop goes on from where it stopped.
        const ssize_t r = ::send(fd, data + done, size_t(size - done), MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += r;
    }
    return true;
}

bool sendAll(int fd, const QByteArray& bytes)
{
    return sendAll(fd, bytes.constData(), bytes.size());
}

// The kernel's text form of an IPv4 address and port in /proc/net/tcp ("0100007F:1F90"): the
// address word as it lies in memory, the port in host order.
QByteArray procAddress4(const sockaddr_in& a)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X:%04X", unsigned(a.sin_addr.s_addr), unsigned(ntohs(a.sin_port)));
    return QByteArray(text);
}

// The same for an IPv4 address seen through an IPv6 socket (::ffff:a.b.c.d) in /proc/net/tcp6.
QByteArray procAddress6Mapped(const sockaddr_in& a)
{
    in6_addr six {};
    six.s6_addr[10] = 0xff;
    six.s6_addr[11] = 0xff;
    std::memcpy(&six.s6_addr[12], &a.sin_addr.s_addr, 4);
    uint32_t words[4];
    std::memcpy(words, six.s6_addr, 16);
    char text[40];
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", unsigned(words[0]), unsigned(words[1]),
                  unsigned(words[2]), unsigned(words[3]), unsigned(ntohs(a.sin_port)));
    return QByteArray(text);
}

// Reads until end of file because files under /proc do not report their size in advance. `failed`
// tells only whether the open failed.
QByteArray readProcFile(const char* path, bool& failed)
{
    QByteArray out;
    const int fd = FileCalls::openFile(QString::fromLatin1(path), O_RDONLY);
    failed = fd < 0;
    if (fd < 0) return out;
    char buffer[65536];
    for (;;) {
        const ssize_t r = ::read(fd, buffer, sizeof buffer);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        out.append(buffer, int(r));
    }
    FileCalls::closeFile(fd);
    return out;
}

// The owner of the peer's socket: the row of the peer's own socket in the kernel's TCP table,
// whose local end is the peer's address and whose remote end is ours. Absent when no live row
// matches (the peer has gone already): then nobody is let in.
// `unreadable` is set when the table could not be read at all (out of descriptors or memory).
std::optional<uid_t> peerSocketUid(const sockaddr_in& peer, const sockaddr_in& local, bool& unreadable)
{
    unreadable = false;
    const struct {
        const char* file;
        QByteArray peerText;
        QByteArray localText;
    } tables[] = {
        {"/proc/net/tcp", procAddress4(peer), procAddress4(local)},
        {"/proc/net/tcp6", procAddress6Mapped(peer), procAddress6Mapped(local)},
    };
    for (const auto& table : tables) {
        bool failed = false;
        const QByteArray text = readProcFile(table.file, failed);
        // Only the IPv4 table is required. /proc/net/tcp6 is absent when the kernel has no IPv6,
        // and its empty text then simply matches no row.
        if (failed && &table == &tables[0]) {
            unreadable = true;
            return std::nullopt;
        }
        for (const QByteArray& line : text.split('\n')) {
            const QList<QByteArray> f = line.simplified().split(' ');
            // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
            if (f.size() < 10) continue;
            // Both ends must match. The server's own socket for this connection has the same two
            // addresses the other way round, so comparing one end only could pick the wrong row.
            if (f[1] != table.peerText || f[2] != table.localText) continue;
            // A socket in TIME_WAIT has no owner any more (inode 0).
            if (f[9] == "0") continue;
            bool ok = false;
            const qulonglong uid = f[7].toULongLong(&ok);
            if (ok) return uid_t(uid);
        }
    }
    return std::nullopt;
}

// Receives request heads from one connection; what follows a head stays for the next request.
class HeadReader {
public:
    explicit HeadReader(int socket) : socket_(socket) {}

    // Returns the non-empty lines of the next request head, or none on time-out, end of stream, a
    // receive error, an oversized head or a byte outside ASCII. The caller drops the connection on
    // none, as the position in the stream is no longer known.
    std::optional<QList<QByteArray>> next(double timeout)
    {
        using Clock = std::chrono::steady_clock;
        // One deadline covers the whole head, so a client that sends a byte now and then cannot
        // stretch the wait.
        const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(std::max(0.0, timeout)));
        int index = -1;
        for (;;) {
            // Looks at the bytes already held before waiting: a second request that arrived with
            // the first is answered without another receive.
            if (data_.size() >= 4) {
                index = int(data_.indexOf("\r\n\r\n"));
                if (index >= 0) break;
                if (data_.size() > RangeServer::maxHeaderBytes) return std::nullopt;
            }
            if (hasHighByte(data_)) return std::nullopt;
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p {socket_, POLLIN, 0};
            // Rounded up to whole milliseconds, so 1500 microseconds wait 2 ms. Rounding down
            // would turn the last fraction into a poll of 0 and a busy loop.
            const int ms = int(std::max<int64_t>(1, (left.count() + 999) / 1000));
            const int ready = ::poll(&p, 1, ms);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return std::nullopt;
            }
            // Goes round again so that the deadline test above decides.
            if (ready == 0) continue;
            char buffer[recvChunk];
            const ssize_t r = ::recv(socket_, buffer, sizeof buffer, 0);
            if (r < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
                return std::nullopt;
            }
            if (r == 0) return std::nullopt;
            data_.append(buffer, int(r));
        }
        const QByteArray head = data_.left(index);
        // With the blank line found at index 100, the head is bytes 0 to 99 and 104 bytes are
        // removed.
        data_.remove(0, index + 4);
        // The size test in the loop is passed over when the end of the head is found, so a head
        // that grew too long in its last receive is caught here.
        if (index + 4 > RangeServer::maxHeaderBytes) return std::nullopt;
        if (hasHighByte(head)) return std::nullopt;
        // Lines end in CR LF; a lone CR or LF stays part of its line.
        QList<QByteArray> lines;
        int from = 0;
        while (from <= head.size()) {
            int end = int(head.indexOf("\r\n", from));
            if (end < 0) end = int(head.size());
            // Empty lines are dropped, so line ends ahead of the request line do no harm. A head
            // made of nothing else gives an empty list, which answer() refuses with 400.
            if (end > from) lines.append(head.mid(from, end - from));
            from = end + 2;
        }
        return lines;
    }

private:
    int socket_;
    QByteArray data_;
};

} // namespace

// ---- Core: the state the threads share --------------------------------------------------

struct RangeServer::Core : std::enable_shared_from_this<RangeServer::Core> {
    // Held through a shared pointer so that a reply under way keeps its source after the entry has
    // left the map. `sent` is changed and read under the lock.
    struct Entry {
        std::shared_ptr<TapSource> source;
        int64_t sent = 0;
    };

    // These four are set before the accept thread starts and keep their values afterwards, so the
    // threads read them without the lock.
    Options options;
    uint16_t port = 0;
    int listener = -1;
    QByteArray tokenHex;

    // Guards the members from files to liveThreads. It is not held during a source read, a send or
    // a receive, so a slow client does not stall the others.
    mutable std::mutex lock;
    std::map<QByteArray, std::shared_ptr<Entry>> files;
    // Sockets that close() may shut down. A descriptor must leave the set before it is closed.
    std::set<int> clients;
    bool closed = false;
    double headerTimeout = 30.0;
    int64_t bytesSent = 0;
    int64_t requests = 0;
    // Raised by the accept loop before the thread is started and lowered as the thread's last
    // step, so a thread is counted for as long as it uses Core.
    int liveThreads = 0;
    std::condition_variable threadsDone;

    void acceptLoop();
    void serve(int socket);
    // True: the connection stays open for the next request.
    bool answer(int socket, const QList<QByteArray>& lines, char* buffer);
    QByteArray expectedHost() const { return "127.0.0.1:" + QByteArray::number(port); }
    void threadEnded()
    {
        std::lock_guard guard(lock);
        --liveThreads;
        threadsDone.notify_all();
    }
};

// Takes connections until the server is closed, lets in only loopback peers owned by the expected
// user and starts a thread for each. It alone closes the listener once the loop runs, so the
// number cannot be reused while accept4 still uses it.
void RangeServer::Core::acceptLoop()
{
    nameThread("tarvo.tap.accept");
    // A uid given in the options replaces the process's own effective uid as the one let in.
    const uid_t ownUid = options.peerUid.value_or(::geteuid());
    for (;;) {
        {
            std::lock_guard guard(lock);
            if (closed) break;
        }
        sockaddr_in peer {};
        socklen_t peerLength = sizeof peer;
        // An injected error takes the place of the accept4 call, so no connection is taken in that
        // round.
        int err = options.faults ? options.faults->acceptError() : 0;
        int fd = -1;
        if (err == 0) {
            fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
            if (fd < 0) err = errno;
        }
        if (fd < 0) {
            {
                std::lock_guard guard(lock);
                // Asked before the error is judged: the listener's shutdown makes accept4 fail
                // too, and that failure must end the loop rather than be retried.
                if (closed) break;
            }
            switch (err) {
            // Passing: the next connection is unaffected. (Linux also passes the network errors
            // of the new connection up through accept.)
            case EINTR:
            case ECONNABORTED:
            case EPROTO:
            case EAGAIN:
            case ENETDOWN:
            case ENOPROTOOPT:
            case EHOSTDOWN:
            case ENONET:
            case EHOSTUNREACH:
            case EOPNOTSUPP:
            case ENETUNREACH:
            case EPERM:
            case ETIMEDOUT:
                continue;
            default:
                // Out of descriptors or memory (or anything unexpected): give the system a
                // moment and try again. Only closing the server ends this loop.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
        }

        bool keep = peerLength >= socklen_t(sizeof(sockaddr_in)) && peer.sin_family == AF_INET
                    && (ntohl(peer.sin_addr.s_addr) >> 24) == 127;
        if (keep) {
            // The URL token can be read by any local user from ffmpeg's arguments: the socket
            // must also be one of our own user's.
            sockaddr_in local {};
            socklen_t localLength = sizeof local;
            // Our end of this very connection; together with the peer's address it picks out one
            // row in the kernel's table.
            keep = ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0;
            // When the table cannot be read for want of descriptors or memory, wait for them
            // (a few seconds at most) rather than turn a legitimate reader away.
            std::optional<uid_t> uid;
            // Fifty tries 100 ms apart give about five seconds. Only an unreadable table is tried
            // again; a table without the row ends the loop at once. New connections wait
            // meanwhile, as this runs on the accept thread.
            for (int attempt = 0; keep && attempt < 50; ++attempt) {
                bool unreadable = false;
                uid = peerSocketUid(peer, local, unreadable);
                if (!unreadable) break;
                {
                    std::lock_guard guard(lock);
                    if (closed) break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            // An absent uid never equals a present one, so a peer whose row was not found, or a
            // wait cut short by closing, is refused.
            keep = keep && uid == std::optional<uid_t>(ownUid);
        }
        if (keep) {
            std::lock_guard guard(lock);
            // The closed test and the insert share one lock hold. Either close() finds this socket
            // in the set and shuts it down, or it ran earlier and the socket is refused here.
            keep = !closed && int(clients.size()) < maxConnections;
            if (keep) {
                clients.insert(fd);
                ++liveThreads;
            }
        }
        if (!keep) {
            ::close(fd);
            continue;
        }
        try {
            // The thread holds its own reference to Core, so it can finish after the server object
            // is gone. It is detached; the destructor waits on liveThreads instead of joining.
            std::thread([self = shared_from_this(), fd] { self->serve(fd); }).detach();
        } catch (...) {
            {
                // No thread was started, so the count and the set are put back here; otherwise the
                // destructor would wait its full time for a thread that does not exist.
                std::lock_guard guard(lock);
                clients.erase(fd);
                --liveThreads;
                threadsDone.notify_all();
            }
            ::close(fd);
        }
    }
    ::close(listener);
}

// Runs one connection: reads a head, answers it, and repeats until the client leaves, a reply asks
// for closing or the server closes.
void RangeServer::Core::serve(int socket)
{
    nameThread("tarvo.tap.conn");
    const int sendBuffer = 65536;
    const int noDelay = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    timeval sendTimeout {};
    // Splits the seconds: 2.5 becomes 2 s and 500000 microseconds. A time-out of zero would mean
    // waiting without limit, so the next line raises it to 1 ms.
    sendTimeout.tv_sec = time_t(options.sendTimeout);
    sendTimeout.tv_usec = suseconds_t((options.sendTimeout - double(sendTimeout.tv_sec)) * 1e6);
    if (sendTimeout.tv_sec == 0 && sendTimeout.tv_usec == 0) sendTimeout.tv_usec = 1000;
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);

    HeadReader reader(socket);
    // One buffer for the whole connection; answer() reads at most bodyChunk bytes into it at a
    // time.
    std::vector<char> buffer(static_cast<size_t>(bodyChunk));
    for (;;) {
        double timeout = 0;
        {
            std::lock_guard guard(lock);
            if (closed) break;
            // Read anew for each head, so a changed time-out applies from the next request on.
            timeout = headerTimeout;
        }
        const auto head = reader.next(timeout);
        if (!head) break;
        {
            std::lock_guard guard(lock);
            ++requests;
        }
        if (!answer(socket, *head, buffer.data())) break;
    }
    {
        // Out of the set before the descriptor number can be reused, so that close() never shuts
        // down a stranger's socket.
        std::lock_guard guard(lock);
        clients.erase(socket);
    }
    ::close(socket);
    // Must stay last, since the destructor may stop waiting as soon as the count reaches zero.
    threadEnded();
}

// Checks the request in order: form, method, host, token and id, range. Nothing is read from a
// source until all of them pass.
bool RangeServer::Core::answer(int socket, const QList<QByteArray>& lines, char* buffer)
{
    // Sends a reply without a body and returns whether the connection stays open, so a caller can
    // return its result directly.
    auto plain = [&](const QByteArray& status, const QByteArray& headers, bool close) {
        QByteArray r = "HTTP/1.1 " + status + "\r\n" + headers;
        if (close) r += "Connection: close\r\n";
        r += "\r\n";
        sendAll(socket, r);
        return !close;
    };
    auto badRequest = [&] { return plain("400 Bad Request", "Content-Length: 0\r\n", true); };

    if (lines.isEmpty()) return badRequest();
    const QList<QByteArray> requestLine = lines[0].split(' ');
    // Splitting at single spaces must give exactly three parts; a doubled space yields an empty
    // fourth and the request is refused.
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) return badRequest();
    const QByteArray& method = requestLine[0];
    const QByteArray& target = requestLine[1];
    const QByteArray& version = requestLine[2];

    std::map<QByteArray, QByteArray> fields;
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = int(lines[i].indexOf(':'));
        if (colon <= 0) return badRequest();
        fields[trimSpaceTab(lines[i].left(colon)).toLower()] = trimSpaceTab(lines[i].mid(colon + 1));
    }
    auto field = [&](const char* name) -> std::optional<QByteArray> {
        const auto it = fields.find(QByteArray(name));
        if (it == fields.end()) return std::nullopt;
        return it->second;
    };

    const bool closing = version == "HTTP/1.0" || field("connection").value_or(QByteArray()).toLower() == "close";

    if (method != "GET" && method != "HEAD")
        return plain("405 Method Not Allowed", "Allow: GET, HEAD\r\nContent-Length: 0\r\n", true);

    const auto host = field("host");
    // The host must be the literal address and port. A request that reached the port under another
    // name, such as localhost, is refused.
    if (!host || host->toLower() != expectedHost()) return badRequest();

    const auto parsed = RangeServer::parseTarget(target, tokenHex);
    // A wrong token and an unknown id get the same reply, so it does not tell which of the two was
    // wrong.
    if (!parsed) return plain("404 Not Found", "Content-Length: 0\r\n", closing);
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard guard(lock);
        const auto it = files.find(parsed->first);
        // Copies the pointer under the lock and reads after letting go; unregistering the source
        // meanwhile does not pull it away.
        if (it != files.end()) entry = it->second;
    }
    if (!entry) return plain("404 Not Found", "Content-Length: 0\r\n", closing);

    const int64_t length = entry->source->length();
    int64_t first = 0;
    // Both ends are inclusive: length 1000 gives 0 to 999. For an empty source last is -1, so the
    // Content-Length is 0 and the sending loop does not run.
    int64_t last = length - 1;
    const auto rangeField = field("range");
    if (rangeField) {
        const auto range = RangeServer::parseRange(*rangeField, length);
        if (!range)
            return plain("416 Range Not Satisfiable",
                         "Content-Range: bytes */" + decimal(length) + "\r\nContent-Length: 0\r\n", closing);
        first = range->first;
        last = range->second;
    }

    QByteArray header = rangeField ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    header += "Content-Type: application/octet-stream\r\n";
    header += "Accept-Ranges: bytes\r\n";
    header += "Content-Length: " + decimal(std::max<int64_t>(0, last - first + 1)) + "\r\n";
    if (rangeField)
        header += "Content-Range: bytes " + decimal(first) + "-" + decimal(last) + "/" + decimal(length) + "\r\n";
    header += closing ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    if (!sendAll(socket, header)) return false;
    // HEAD gets the same headers as GET, with the length of the body it would have had.
    if (method == "HEAD") return !closing;

    int64_t next = first;
    while (next <= last) {
        {
            std::lock_guard guard(lock);
            if (closed) return false;
        }
        // A body of 600000 bytes goes out as 262144, 262144 and 75712. A source may return less
        // than asked; the loop then goes on from the byte it reached.
        const int64_t want = std::min(last - next + 1, bodyChunk);
        int64_t got = 0;
        try {
            got = entry->source->read(next, buffer, want);
        } catch (...) {
            // Disposed of or a disk failure: the client sees a body cut short.
            return false;
        }
        // The length has already been promised, so a short body must end the connection. Kept
        // open, the client would take the start of the next reply for the rest of this one.
        if (got <= 0) return false;
        if (!sendAll(socket, buffer, got)) return false;
        {
            // Counted only after the whole chunk was handed to the socket, so a failed send adds
            // nothing.
            std::lock_guard guard(lock);
            bytesSent += got;
            entry->sent += got;
        }
        next += got;
    }
    return !closing;
}

// ---- RangeServer ---------------------------------------------------------------------------

RangeServer::RangeServer() : RangeServer(Options{}) {}

RangeServer::RangeServer(Options options) : core_(std::make_shared<Core>())
{
    Core& c = *core_;
    c.options = std::move(options);
    c.headerTimeout = c.options.headerTimeout;

    unsigned char token[16];
    FileCalls::randomBytes(token, sizeof token);
    c.tokenHex = toHex(token, sizeof token);

    const QString where = QStringLiteral("127.0.0.1");
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw IOError(QStringLiteral("socket"), where, errno);

    sockaddr_in address {};
    address.sin_family = AF_INET;
    // Port 0 lets the kernel choose a free port, and getsockname below reads back which one it
    // chose.
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Saved first, because closing the descriptor may overwrite errno.
        const int err = errno;
        ::close(fd);
        throw IOError(QStringLiteral("bind"), where, err);
    }
    c.listener = fd;
    c.port = ntohs(address.sin_port);

    try {
        acceptThread_ = std::thread([core = core_] { core->acceptLoop(); });
    } catch (...) {
        ::close(fd);
        throw;
    }
}

RangeServer::~RangeServer()
{
    close();
    // Joined before the count is awaited: once the accept thread has ended, no new connection
    // thread can appear.
    if (acceptThread_.joinable()) acceptThread_.join();
    // Connection threads end at their next send or receive; a source read in progress (a slow
    // disk) is not waited for beyond a few seconds: the threads own what they use.
    std::unique_lock guard(core_->lock);
    core_->threadsDone.wait_for(guard, std::chrono::seconds(5), [this] { return core_->liveThreads == 0; });
}

uint16_t RangeServer::port() const
{
    return core_->port;
}

// Returns a URL of the form /token/id/name. The id alone selects the source; the name gives the
// reader a file name and extension and is not compared when a request arrives.
QString RangeServer::registerSource(std::shared_ptr<TapSource> source, const QString& name)
{
    unsigned char idBytes[8];
    FileCalls::randomBytes(idBytes, sizeof idBytes);
    const QByteArray id = toHex(idBytes, sizeof idBytes);
    {
        std::lock_guard guard(core_->lock);
        auto entry = std::make_shared<Core::Entry>();
        entry->source = std::move(source);
        core_->files[id] = std::move(entry);
    }
    return QStringLiteral("http://127.0.0.1:") + QString::number(core_->port) + QLatin1Char('/')
           + QString::fromLatin1(core_->tokenHex) + QLatin1Char('/') + QString::fromLatin1(id) + QLatin1Char('/')
           + safeName(name);
}

namespace {
std::optional<QByteArray> idOfUrl(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid()) return std::nullopt;
    const QList<QByteArray> pieces = parsed.path(QUrl::FullyEncoded).toLatin1().split('/');
    if (pieces.size() < 4) return std::nullopt;
    // The path "/T/ID/clip.mov" splits into an empty piece, T, ID and the name, so the id is at
    // index 2. The token is not compared here.
    return pieces[2];
}
} // namespace

// Later requests for the URL get 404, while a reply already under way runs on with its own
// reference. An unknown or malformed URL changes nothing.
void RangeServer::unregister(const QString& url)
{
    const auto id = idOfUrl(url);
    if (!id) return;
    std::lock_guard guard(core_->lock);
    core_->files.erase(*id);
}

std::optional<int64_t> RangeServer::activity(const QString& url) const
{
    const auto id = idOfUrl(url);
    if (!id) return std::nullopt;
    std::lock_guard guard(core_->lock);
    const auto it = core_->files.find(*id);
    if (it == core_->files.end()) return std::nullopt;
    // Bytes read from disk plus bytes sent, so the figure moves when either side does. fromDisk()
    // is called with the lock held and must not call back into the server.
    return it->second->source->fromDisk() + it->second->sent;
}

// Does not wait for any thread; the destructor does that. A second call returns at once.
void RangeServer::close()
{
    Core& c = *core_;
    std::lock_guard guard(c.lock);
    if (c.closed) return;
    c.closed = true;
    c.files.clear();
    // The accept thread wakes with a failed accept and closes the listener itself; every
    // connection thread wakes from its receive or send and closes its own socket. Shut down while
    // the lock is held, so no descriptor in the set can have been closed and reused meanwhile.
    ::shutdown(c.listener, SHUT_RDWR);
    for (int socket : c.clients) ::shutdown(socket, SHUT_RDWR);
}

bool RangeServer::isClosed() const
{
    std::lock_guard guard(core_->lock);
    return core_->closed;
}

// Counts body bytes only; headers and refusals are not included.
int64_t RangeServer::bytesSent() const
{
    std::lock_guard guard(core_->lock);
    return core_->bytesSent;
}

// Counts each complete head received, including those answered with an error.
int64_t RangeServer::requests() const
{
    std::lock_guard guard(core_->lock);
    return core_->requests;
}

int RangeServer::openConnections() const
{
    std::lock_guard guard(core_->lock);
    return int(core_->clients.size());
}

double RangeServer::headerTimeout() const
{
    std::lock_guard guard(core_->lock);
    return core_->headerTimeout;
}

// A connection already waiting for a head keeps the old limit until that wait ends.
void RangeServer::setHeaderTimeout(double seconds)
{
    std::lock_guard guard(core_->lock);
    core_->headerTimeout = seconds;
}

// ---- Pure parts ----------------------------------------------------------------------------

std::optional<std::pair<QByteArray, QByteArray>> RangeServer::parseTarget(const QByteArray& target,
                                                                        const QByteArray& tokenHex)
{
    const QList<QByteArray> pieces = target.split('/');
    // A target starts with a slash, so the first of the four pieces is empty. A further slash
    // makes a fifth piece and the target is refused.
    if (pieces.size() != 4 || !pieces[0].isEmpty()) return std::nullopt;
    const QByteArray& token = pieces[1];
    const QByteArray& id = pieces[2];
    if (id.isEmpty()) return std::nullopt;
    // The loop below indexes both strings by the same position, so the lengths must agree first.
    if (token.size() != tokenHex.size()) return std::nullopt;
    // Over every byte, whatever differs first: the time taken tells nothing about the token.
    unsigned char difference = 0;
    for (int i = 0; i < token.size(); ++i)
        difference |= static_cast<unsigned char>(token[i] ^ tokenHex[i]);
    if (difference != 0) return std::nullopt;
    for (char c : id)
        if (!isHexDigit(c)) return std::nullopt;
    return std::make_pair(id, pieces[3]);
}

// Gives the first and last byte, both inclusive, or none, which the caller answers with 416. For
// length 1000, "bytes=900-5000" gives 900 to 999 and "bytes=1000-" gives none.
std::optional<std::pair<int64_t, int64_t>> RangeServer::parseRange(const QByteArray& value, int64_t length)
{
    const QByteArray lower = value.toLower();
    if (!lower.startsWith("bytes=")) return std::nullopt;
    const QByteArray rest = trimSpaceTab(lower.mid(6));
    // Several ranges in one request are refused, as the reply is built for a single one.
    if (rest.contains(',')) return std::nullopt;
    const int hyphen = int(rest.indexOf('-'));
    if (hyphen < 0) return std::nullopt;
    const QByteArray a = trimSpaceTab(rest.left(hyphen));
    const QByteArray b = trimSpaceTab(rest.mid(hyphen + 1));
    if (a.isEmpty()) {
        const auto n = number(b);
        if (!n || *n <= 0 || length <= 0) return std::nullopt;
        // Without a first number the value counts from the end: "-200" of 1000 bytes gives 800 to
        // 999. Asking for more than there is starts at 0.
        return std::make_pair(std::max<int64_t>(length - *n, 0), length - 1);
    }
    const auto f = number(a);
    if (!f || *f >= length) return std::nullopt;
    if (b.isEmpty()) return std::make_pair(*f, length - 1);
    const auto l = number(b);
    if (!l || *l < *f) return std::nullopt;
    return std::make_pair(*f, std::min(*l, length - 1));
}

// Reduces a path to its last component in plain ASCII, which needs no escaping in the URL:
// "/card/A001 C002.mov" becomes "A001_C002.mov". An empty name becomes "clip".
QString RangeServer::safeName(const QString& name)
{
    QString path = name;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    const int slash = int(path.lastIndexOf(QLatin1Char('/')));
    const QString last = slash >= 0 && path.size() > 1 ? path.mid(slash + 1) : path;
    // One character as the user sees it (a letter with its accents, an emoji) becomes one
    // underscore.
    QString out;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, last);
    int start = 0;
    while (characters.toNextBoundary() > 0) {
        const int end = int(characters.position());
        const QStringView piece = QStringView(last).mid(start, end - start);
        // A character of more than one UTF-16 unit, such as a letter followed by a combining
        // accent, gets 0 here and so falls through to the underscore.
        const char16_t u = piece.size() == 1 ? piece[0].unicode() : 0;
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-'
                          || u == '.' || u == '_';
        out.append(keep ? piece[0] : QLatin1Char('_'));
        start = end;
    }
    return out.isEmpty() ? QStringLiteral("clip") : out;
}

} // namespace tarvo
