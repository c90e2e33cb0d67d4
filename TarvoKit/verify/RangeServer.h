#pragma once
// A small HTTP/1.1 server on 127.0.0.1 that serves registered files, read-only, with byte ranges,
// so that ffmpeg can read a clip of the primary destination through us: every byte it asks for is
// read by a tap, which verifies the blocks it reads on the way.
//
// Who may talk to it: a loopback peer whose socket belongs to our own user (any local user can
// read another user's process arguments, so the URL token alone keeps nobody out), a request
// whose Host field names our address and port, and a URL carrying the server's random token. The
// token is never written to a log or a message.
//
// Threads: one accept thread ("tarvo.tap.accept") and one thread per connection
// ("tarvo.tap.conn"), at most maxConnections at once. The server's lock guards the file table,
// the open connections and the counters; it is never held during a source read or a blocking
// socket call. Lock order: the server's lock, then a source's own counter.

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace tarvo {

// What the server reads a served file through; TapFile (verify/TapFile.h) is its implementation.
class TapSource {
public:
    virtual ~TapSource() = default;
    // The file's length, fixed when the source was opened.
    virtual int64_t length() const = 0;
    // Copies up to `count` bytes starting at `offset` into `into`; fewer at the end of the file,
    // 0 at or past it. Throws CancelledError (foundation/Errors.h) once the source has been disposed of,
    // IOError when a disk read fails.
    virtual int64_t read(int64_t offset, void* into, int64_t count) = 0;
    // Bytes the source has read from disk so far.
    virtual int64_t fromDisk() const = 0;
};

class RangeServer {
public:
    static constexpr int maxConnections = 8;
    // Bytes of one request head including its terminating empty line.
    static constexpr int maxHeaderBytes = 8192;

    // What tests change of the server; null in production.
    class Faults {
    public:
        virtual ~Faults() = default;
        // Asked before every accept: a non-zero result is taken as the errno of a failed accept
        // (the real accept is then not called).
        virtual int acceptError() { return 0; }
    };

    struct Options {
        // Time allowed to receive one request head (also the idle time of a kept-alive
        // connection between two requests), in seconds.
        double headerTimeout = 30.0;
        // A client that stops reading for this long is disconnected, in seconds.
        double sendTimeout = 120.0;
        // The user whose sockets may connect; our own effective user when absent.
        std::optional<uid_t> peerUid;
        // Outlives the server.
        Faults* faults = nullptr;
    };

    // Binds 127.0.0.1 on a port the system chooses and starts accepting. Throws IOError op
    // "socket" or "bind" (also for a failed listen), path "127.0.0.1".
    RangeServer();
    explicit RangeServer(Options options);
    // Closes the server and waits (briefly) for its threads.
    ~RangeServer();
    RangeServer(const RangeServer&) = delete;
    RangeServer& operator=(const RangeServer&) = delete;

    uint16_t port() const;

    // Adds a source under a new random id and returns its URL:
    // "http://127.0.0.1:<port>/<token>/<id>/<safe name>". Pass the URL only to a child process
    // of ours; it carries the access token.
    QString registerSource(std::shared_ptr<TapSource> source, const QString& name);
    // Removes the file named by the URL; an unknown or malformed URL is ignored. Requests
    // already being answered finish with the source they hold.
    void unregister(const QString& url);
    // The file's bytes read from disk plus the body bytes sent of it; absent for an unknown or
    // malformed URL.
    std::optional<int64_t> activity(const QString& url) const;

    // Stops accepting, drops every file and shuts every connection down. A second call does
    // nothing. Afterwards registerSource still works but nobody can reach the files.
    void close();
    bool isClosed() const;

    // Response body bytes sent, all files; request heads received, all connections.
    int64_t bytesSent() const;
    int64_t requests() const;
    // Connections open right now.
    int openConnections() const;

    double headerTimeout() const;
    void setHeaderTimeout(double seconds);

    // ---- Pure parts, public for tests ----
    // "/<token>/<id>/<name>" → (id, name); the token compared in constant time over all bytes;
    // the id made of hexadecimal digits only; the name anything (not decoded).
    static std::optional<std::pair<QByteArray, QByteArray>> parseTarget(const QByteArray& target,
                                                                      const QByteArray& tokenHex);
    // One "bytes=" range against a length → (first, last), both inclusive; none when it cannot
    // be satisfied (several ranges, malformed, beyond the end, an empty file).
    static std::optional<std::pair<int64_t, int64_t>> parseRange(const QByteArray& value, int64_t length);
    // The last path component with every character outside [A-Za-z0-9._-] made "_"; "clip" when
    // nothing is left.
    static QString safeName(const QString& name);

    struct Core;

private:
    std::shared_ptr<Core> core_;
    std::thread acceptThread_;
};

} // namespace tarvo
