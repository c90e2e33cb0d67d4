#include "hardware/Bench.h"

#include "copy/Scanner.h"
#include "foundation/Errors.h"
#include "foundation/Hashing.h"
#include "foundation/IO.h"
#include "platform/FileCalls.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <limits>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::Bench {

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Direct I/O needs lengths and offsets in whole device blocks; 4096 covers every common device.
constexpr int64_t directAlignment = 4096;

struct Buffer {
    explicit Buffer(int64_t size) : p(static_cast<char*>(IO::allocateAligned(size_t(std::max<int64_t>(size, 1))))) {}
    std::unique_ptr<char, FreeDeleter> p;
    char* get() const { return p.get(); }
};

// Reads past the page cache: direct I/O when the file system allows it, else the file's cached
// pages are dropped first so that the reads go to the disk. True when direct I/O is on.
bool bypassCache(int fd, bool wantDirect)
{
    if (wantDirect && FileCalls::setDirect(fd, true) == 0) return true;
    FileCalls::evict(fd);
    return false;
}

// Fills the buffer from `offset` up to `size` bytes or the end of the file; -1 with errno set on
// failure. In direct mode a short read is the end of the file (a second read would start at an
// unaligned offset); a file system that refuses a direct read is read through the cache, its pages
// dropped first.
int64_t readBlock(int fd, char* buffer, int64_t size, int64_t offset, bool& direct)
{
    if (!direct) return FileCalls::readAll(fd, buffer, size_t(size), offset);
    int64_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, buffer + done, size_t(size - done), off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EINVAL || FileCalls::setDirect(fd, false) != 0) return -1;
            direct = false;
            FileCalls::evictRange(fd, offset + done, size - done);
            const int64_t rest = FileCalls::readAll(fd, buffer + done, size_t(size - done), offset + done);
            return rest < 0 ? -1 : done + rest;
        }
        if (n == 0) break;
        done += n;
        if (done % directAlignment != 0) break;
    }
    return done;
}

struct FileItem {
    QString path;
    int64_t size = 0;
};

std::vector<FileItem> filesToRead(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) throw IOError("open", path, ENOENT);
    std::vector<FileItem> files;
    if (!info.isDir()) {
        files.push_back(FileItem{path, info.size()});
        return files;
    }
    const SourceScan scan = Scanner::scan(path);
    for (const SourceFile& f : scan.files) files.push_back(FileItem{path + "/" + f.relPath, f.size});
    std::stable_sort(files.begin(), files.end(), [](const FileItem& a, const FileItem& b) { return a.size > b.size; });
    if (files.empty())
        throw TarvoError::preflight("No files to read in " + path + ".", PreflightCode::noFilesToRead);
    return files;
}

// The write test's file: removed when the test ends, but only when it is still the file this
// test created (same device and inode), never something another program put in its place.
class OwnFile {
public:
    explicit OwnFile(QString path) : path_(std::move(path)) {}
    ~OwnFile()
    {
        if (fd_ >= 0) FileCalls::closeFile(fd_);
        removeIfOurs();
    }
    OwnFile(const OwnFile&) = delete;
    OwnFile& operator=(const OwnFile&) = delete;

    void create()
    {
        const int fd = FileCalls::openFile(path_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
        if (fd < 0) throw IOError("open", path_, errno);
        fd_ = fd;
        struct stat st {};
        if (::fstat(fd_, &st) == 0) {
            dev_ = st.st_dev;
            ino_ = st.st_ino;
            created_ = true;
        }
    }
    void openForReading()
    {
        const int fd = FileCalls::openFile(path_, O_RDONLY | O_NOFOLLOW);
        if (fd < 0) throw IOError("open", path_, errno);
        fd_ = fd;
    }
    void close()
    {
        if (fd_ >= 0) FileCalls::closeFile(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }
    const QString& path() const { return path_; }

    void removeIfOurs()
    {
        if (!created_) return;
        struct stat st {};
        if (::lstat(FileCalls::encode(path_).constData(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
            ::unlink(FileCalls::encode(path_).constData());
        created_ = false;
    }

private:
    QString path_;
    int fd_ = -1;
    bool created_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

// Test files a check left behind when it was killed: ".tarvo-bench-<pid>" of a process that is
// gone, or of this one (the pid came round again: no test of ours runs there now), a regular file
// of this user. Its name would stop the next check; nothing else is touched.
void removeStaleFiles(const QString& dir)
{
    static const QString prefix = QStringLiteral(".tarvo-bench-");
    const QStringList names = QDir(dir).entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        bool ok = false;
        const QString digits = name.mid(prefix.size());
        const qlonglong pid = digits.toLongLong(&ok);
        if (!ok || pid <= 0 || pid > std::numeric_limits<pid_t>::max() || digits != QString::number(pid)) continue;
        const bool gone = pid == ::getpid() || (::kill(pid_t(pid), 0) != 0 && errno == ESRCH);
        if (!gone) continue;
        const QByteArray path = FileCalls::encode(dir + QLatin1Char('/') + name);
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        ::unlink(path.constData());
    }
}

void throwIfCancelled(const CancelQuery& isCancelled)
{
    if (isCancelled && isCancelled()) throw CancelledError();
}

Line readOneSize(const std::vector<FileItem>& files, int64_t limit, int64_t blockSize, const CancelQuery& isCancelled)
{
    Buffer buffer(blockSize);
    const bool direct = blockSize % directAlignment == 0;
    const auto start = Clock::now();
    int64_t count = 0;
    for (const FileItem& file : files) {
        if (count >= limit) break;
        UniqueFd fd(FileCalls::openForReading(file.path));
        if (!fd) throw IOError("open", file.path, errno);
        bool fileDirect = bypassCache(fd.get(), direct);
        int64_t offset = 0;
        while (count < limit) {
            throwIfCancelled(isCancelled);
            const int64_t got = readBlock(fd.get(), buffer.get(), blockSize, offset, fileDirect);
            if (got < 0) throw IOError("read", file.path, errno);
            if (got == 0) break;
            offset += got;
            count += got;
            if (got < blockSize) break;
        }
    }
    return Line{"read  " + blockLabel(blockSize), count, since(start)};
}

} // namespace

QString Line::rate() const
{
    return formatRate(bytes, seconds);
}

QString blockLabel(int64_t n)
{
    if (n < 1048576) return QString::number(n / 1024) + " KB";
    return QString::number(n / 1048576) + " MB";
}

QString benchFilePath(const QString& dir)
{
    return dir + "/.tarvo-bench-" + QString::number(::getpid());
}

std::vector<Line> read(const QString& path, int64_t limit, const std::vector<int64_t>& blockSizes,
                       const CancelQuery& isCancelled)
{
    const std::vector<FileItem> files = filesToRead(path);
    std::vector<Line> lines;
    for (int64_t blockSize : blockSizes) lines.push_back(readOneSize(files, limit, blockSize, isCancelled));
    return lines;
}

std::vector<Line> write(const QString& dir, int64_t size, int64_t blockSize, const CancelQuery& isCancelled)
{
    throwIfCancelled(isCancelled);
    OwnFile file(benchFilePath(dir));
    Buffer buffer(blockSize);
    FileCalls::randomBytes(buffer.get(), size_t(blockSize));

    removeStaleFiles(dir);
    const auto writeStart = Clock::now();
    file.create();
    // Whole blocks go past the cache; a last block shorter than the device's block cannot, and is
    // written through the cache and flushed with the rest.
    bool direct = blockSize % directAlignment == 0 && FileCalls::setDirect(file.fd(), true) == 0;
    if (size > 0) FileCalls::preallocate(file.fd(), size);
    int64_t written = 0;
    while (written < size) {
        throwIfCancelled(isCancelled);
        const int64_t n = std::min(size - written, blockSize);
        if (direct && n % directAlignment != 0) {
            if (const int err = FileCalls::setDirect(file.fd(), false)) throw IOError("write", file.path(), err);
            direct = false;
        }
        int err = FileCalls::writeAll(file.fd(), buffer.get(), size_t(n), written);
        if (err == EINVAL && direct && FileCalls::setDirect(file.fd(), false) == 0) {
            // Some file systems take the direct flag but refuse direct writes: write through the
            // cache; the flush and the eviction before the read-back keep the figures honest.
            direct = false;
            err = FileCalls::writeAll(file.fd(), buffer.get(), size_t(n), written);
        }
        if (err) throw IOError("write", file.path(), err);
        written += n;
    }
    if (const int err = FileCalls::syncFile(file.fd())) throw IOError("fsync", file.path(), err);
    file.close();
    const Line writeLine{"write " + blockLabel(blockSize), size, since(writeStart)};

    const auto readStart = Clock::now();
    file.openForReading();
    // The data is on the disk now; without direct I/O its cached pages are dropped so that the
    // read-back measures the disk.
    bool readDirect = bypassCache(file.fd(), blockSize % directAlignment == 0);
    MultiHasher hasher(HashKinds::xxh64, blockSize, true);
    throwIfCancelled(isCancelled);
    int64_t offset = 0;
    for (;;) {
        const int64_t got = readBlock(file.fd(), buffer.get(), blockSize, offset, readDirect);
        if (got < 0) throw IOError("read", file.path(), errno);
        if (got == 0) break;
        hasher.update(buffer.get(), got);
        offset += got;
        throwIfCancelled(isCancelled);
    }
    hasher.finish();
    file.close();
    const Line readLine{"read  " + blockLabel(blockSize) + " + xxh64", offset, since(readStart)};
    file.removeIfOurs();
    return {writeLine, readLine};
}

Line hash(int64_t size)
{
    Buffer buffer(size);
    FileCalls::randomBytes(buffer.get(), size_t(std::max<int64_t>(size, 0)));
    const auto start = Clock::now();
    XXH64Stream stream;
    for (int i = 0; i < 8; ++i) stream.update(buffer.get(), size_t(std::max<int64_t>(size, 0)));
    (void)stream.digest();
    return Line{"xxh64 in RAM", size * 8, since(start)};
}

} // namespace tarvo::Bench
