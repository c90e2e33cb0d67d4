#pragma once
// What the benchmark programs share: sizes and rounds from the environment, one working folder
// per run, failing loudly, writing out and dropping the page cache, medians and the time a piece
// of work takes.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kbench {

// A size from the environment ("512M", "2G", "64K" or bytes), else the fallback.
inline int64_t envBytes(const char* name, int64_t fallback)
{
    const char* env = std::getenv(name);
    if (!env || !*env) return fallback;
    QString text = QString::fromLatin1(env).trimmed().toUpper();
    int64_t unit = 1;
    if (text.endsWith('K')) unit = 1LL << 10;
    else if (text.endsWith('M')) unit = 1LL << 20;
    else if (text.endsWith('G')) unit = 1LL << 30;
    if (unit != 1) text.chop(1);
    return int64_t(text.toDouble() * double(unit));
}

// KESTRIX_BENCH_ROUNDS, else the program's own number of interleaved rounds.
inline int rounds(int fallback)
{
    const char* env = std::getenv("KESTRIX_BENCH_ROUNDS");
    return env && std::atoi(env) > 0 ? std::atoi(env) : fallback;
}

// The run's own folder under KESTRIX_BENCH_DIR (else the temporary folder), named for the
// program: one program per process, so the first call fixes it.
inline QString workDir(const char* program)
{
    static const QString dir = [program] {
        const char* env = std::getenv("KESTRIX_BENCH_DIR");
        const QString base = env && *env ? QString::fromLocal8Bit(env) : QDir::tempPath();
        return base + "/kestrix-" + QString::fromLatin1(program).toLower() + "-" + QString::number(getpid());
    }();
    return dir;
}

// The disks the bench mounted (LoopDisk): a failing bench unmounts them before it removes its
// folder.
inline QStringList& mountedDisks()
{
    static QStringList points;
    return points;
}

[[noreturn]] inline void fail(const char* program, const QString& text)
{
    std::fprintf(stderr, "%s: %s\n", program, text.toLocal8Bit().constData());
    for (const QString& point : mountedDisks()) QProcess::execute("umount", {point});
    mountedDisks().clear();
    QDir(workDir(program)).removeRecursively();
    std::exit(2);
}

// The file systems a bench writes to besides the one of its working folder: disks it mounted
// itself. Each is written out before the page cache is dropped.
inline QStringList& writtenPlaces()
{
    static QStringList places;
    return places;
}

inline void writesTo(const QString& place)
{
    if (!writtenPlaces().contains(place)) writtenPlaces().append(place);
}

// Writes out the file systems the bench wrote (its working folder's and those named with
// writesTo), one syncfs each. Never a global sync: that waits for every file system of the
// machine, and one that does not answer (a stalled FUSE disk of another program) would hold the
// bench for good.
inline void syncWritten(const char* program)
{
    QStringList places = writtenPlaces();
    places.prepend(workDir(program));
    for (const QString& place : places) {
        const int fd = ::open(QFile::encodeName(place).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue; // nothing written there yet
        if (::syncfs(fd) != 0) {
            const int code = errno;
            ::close(fd);
            fail(program, "cannot write out " + place + ": " + QString::fromLocal8Bit(std::strerror(code)));
        }
        ::close(fd);
    }
}

// Every read must come from the disk: a bench that cannot make sure of it measures memory.
inline void dropCaches(const char* program)
{
    syncWritten(program);
    QFile f("/proc/sys/vm/drop_caches");
    if (!f.open(QIODevice::WriteOnly) || f.write("3\n") != 2 || !f.flush())
        fail(program, "cannot drop the page cache (/proc/sys/vm/drop_caches: " + f.errorString()
                          + "); run the bench as root, or every read would come from memory");
}

// Runs a program to its end; fails the bench, with what the program said, when it does not exit 0.
// Whether xxhsum, the check a user would run instead of ours, can be started here.
inline bool hasXxhsum()
{
    QProcess probe;
    probe.setStandardOutputFile(QProcess::nullDevice());
    probe.setStandardErrorFile(QProcess::nullDevice());
    probe.start("xxhsum", {"-V"});
    return probe.waitForStarted(-1) && probe.waitForFinished(-1);
}

inline void runOrFail(const char* program, const QString& tool, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(tool, args);
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        fail(program, tool + " " + args.join(' ') + ": " + QString::fromLocal8Bit(p.readAll()).trimmed());
}

// An ext4 image of its own in the bench's folder, loop-mounted at <folder>/<name> for the life of
// the object (a backup refuses two destinations on one file system); needs root.
class LoopDisk {
public:
    LoopDisk(const char* program, const QString& name, int64_t bytes)
        : point_(workDir(program) + "/" + name), image_(workDir(program) + "/" + name + ".img")
    {
        QDir().mkpath(point_);
        QFile img(image_);
        if (!img.open(QIODevice::WriteOnly) || !img.resize(bytes)) fail(program, "cannot make the image " + image_);
        img.close();
        runOrFail(program, "mkfs.ext4", {"-q", "-F", "-L", name, image_});
        runOrFail(program, "mount", {"-o", "loop", image_, point_});
        mountedDisks() << point_;
        writesTo(point_);
    }
    ~LoopDisk()
    {
        if (mountedDisks().removeAll(point_) > 0) QProcess::execute("umount", {point_});
    }
    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;

    const QString& point() const { return point_; }
    // Empties the disk for the next round.
    void wipe() const
    {
        for (const QFileInfo& e : QDir(point_).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
            if (e.fileName() == "lost+found") continue;
            if (e.isDir()) QDir(e.filePath()).removeRecursively();
            else QFile::remove(e.filePath());
        }
    }

private:
    QString point_;
    QString image_;
};

// The sizes of the stills of a card of many files: 16 to 112 KiB, 64 KiB on average.
inline constexpr int64_t stillSizes[] = {16 << 10, 64 << 10, 112 << 10, 48 << 10, 80 << 10};

inline int64_t stillsBytes(int files)
{
    int64_t bytes = 0;
    for (int i = 0; i < files; ++i) bytes += stillSizes[i % 5];
    return bytes;
}

// A card of `files` stills in folders of 999, as a camera that writes a file per picture leaves
// them, each file's bytes its own; written out before it returns.
inline void makeStills(const char* program, const QString& folder, int files)
{
    std::mt19937_64 gen(7);
    std::vector<uint64_t> block(size_t(stillSizes[2] / 8));
    for (auto& v : block) v = gen();
    for (int i = 0; i < files; ++i) {
        const QString dir = folder + QString("/DCIM/%1CANON").arg(100 + i / 999);
        if (i % 999 == 0) QDir().mkpath(dir);
        QFile f(dir + QString("/IMG_%1.CR3").arg(i % 999 + 1, 4, 10, QChar('0')));
        block[size_t(i) % block.size()] ^= uint64_t(i) + 1;
        const int64_t size = stillSizes[i % 5];
        if (!f.open(QIODevice::WriteOnly) || f.write(reinterpret_cast<const char*>(block.data()), size) != size)
            fail(program, "cannot write " + f.fileName());
    }
    syncWritten(program);
}

// The hash list a user checks copies of a card with, made once into `list` (outside every
// timing): `xxhsum -H1` of every file, paths relative to the card.
inline void makeHashList(const char* program, const QString& card, const QString& list)
{
    if (QFile::exists(list)) return;
    QProcess p;
    p.setWorkingDirectory(card);
    p.setStandardOutputFile(list);
    p.start("sh", {"-c", "find . -type f -print0 | sort -z | xargs -0 xxhsum -H1"});
    if (!p.waitForStarted(-1) || !p.waitForFinished(-1) || p.exitCode() != 0) fail(program, "xxhsum -H1 of the card failed");
}

// What a Linux user does instead of a backup program: `cp -r` of the card into <root>/card of
// each destination in turn, `sync -f` of the destinations, the page cache dropped (or the check
// would read memory) and `xxhsum -c` of the card's hash list in each copy. Returns its seconds.
inline double cpAndCheck(const char* program, const QString& card, const QStringList& roots, const QString& list);

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The one-minute load average when a figure was taken: ratios on a busy machine are not those of
// an idle one.
inline double loadAverage()
{
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

// The wall-clock seconds one piece of work takes.
inline double seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double cpAndCheck(const char* program, const QString& card, const QStringList& roots, const QString& list)
{
    return seconds([&] {
        for (const QString& r : roots) runOrFail(program, "cp", {"-r", card, r + "/card"});
        runOrFail(program, "sync", QStringList{"-f"} + roots);
        dropCaches(program);
        for (const QString& r : roots) {
            QProcess p;
            p.setWorkingDirectory(r + "/card");
            p.setStandardOutputFile(QProcess::nullDevice());
            p.start("xxhsum", {"-q", "-c", list});
            if (!p.waitForStarted(-1) || !p.waitForFinished(-1) || p.exitCode() != 0)
                fail(program, "xxhsum -c failed in " + r + "/card");
        }
    });
}


// The floor of a backup of `bytes` to the disks at `roots`: what the disks alone take to be
// written those bytes, flushed, and to give them back. Each disk is written at once (as a backup
// writes them) one file of the bytes, by its best plain method: direct writes of 4 MiB, or large
// writes through the page cache and one fdatasync, whichever the disk takes faster; then the page
// cache is dropped and each file is read back at once, direct or through the cache, again the
// faster. Returns write + read seconds; `write` and `read` get the two. The files are removed.
inline double floorSeconds(const char* program, const QStringList& roots, int64_t bytes, double* write = nullptr,
                           double* read = nullptr)
{
    constexpr int64_t block = 4 << 20;
    const int64_t rounded = (bytes + block - 1) / block * block;
    auto buffer = [] {
        void* p = nullptr;
        if (::posix_memalign(&p, 4096, block) != 0) std::abort();
        std::memset(p, 0x5a, block);
        return static_cast<char*>(p);
    };
    // One pass over every disk at once, each on a thread of its own; `work` returns false on an
    // error, which fails the bench.
    auto atOnce = [&](const std::function<bool(const QString& file, char* buf)>& work, const char* what) {
        return seconds([&] {
            std::vector<std::thread> threads;
            std::vector<int> ok(size_t(roots.size()), 0);
            for (int i = 0; i < roots.size(); ++i)
                threads.emplace_back([&, i] {
                    char* buf = buffer();
                    ok[size_t(i)] = work(roots[i] + "/floor.bin", buf) ? 1 : 0;
                    std::free(buf);
                });
            for (auto& t : threads) t.join();
            for (int i = 0; i < roots.size(); ++i)
                if (!ok[size_t(i)]) fail(program, QString("the floor's ") + what + " failed on " + roots[i]);
        });
    };
    auto writeFile = [&](bool direct) {
        return [=](const QString& file, char* buf) {
            const int fd = ::open(QFile::encodeName(file).constData(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (direct ? O_DIRECT : 0), 0644);
            if (fd < 0) return false;
            bool good = true;
            for (int64_t done = 0; good && done < rounded; done += block) good = ::write(fd, buf, block) == block;
            good = good && ::fdatasync(fd) == 0;
            return ::close(fd) == 0 && good;
        };
    };
    auto readFile = [&](bool direct) {
        return [=](const QString& file, char* buf) {
            const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC | (direct ? O_DIRECT : 0));
            if (fd < 0) return false;
            if (!direct) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
            int64_t done = 0;
            for (ssize_t n; (n = ::read(fd, buf, block)) > 0;) done += n;
            ::close(fd);
            return done == rounded;
        };
    };
    auto removeFiles = [&] {
        for (const QString& r : roots) QFile::remove(r + "/floor.bin");
    };
    double best[2] = {1e300, 1e300};
    for (const bool direct : {true, false}) {
        removeFiles();
        dropCaches(program);
        best[0] = std::min(best[0], atOnce(writeFile(direct), "write"));
        dropCaches(program);
        best[1] = std::min(best[1], atOnce(readFile(direct), "read"));
    }
    removeFiles();
    if (write) *write = best[0];
    if (read) *read = best[1];
    return best[0] + best[1];
}

} // namespace kbench
