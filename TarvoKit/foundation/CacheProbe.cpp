/*
 * Counts the pages of a file that lie in memory and pushes them out, to tell whether reading it
 * back reaches the disk. The counting is done in one place on an open file, and the path and
 * descriptor variants both lead there. For a destination, problem first rules out a system that
 * hides residency and a network file system, then writes a probe file in the card folder and looks
 * for pages left behind. Whatever cannot be established becomes a reason to verify by reading
 * back.
 */
#include "foundation/CacheProbe.h"

#include "foundation/BlockMath.h"
#include "foundation/IO.h"
#include "foundation/CardFolder.h"
#include "platform/FileCalls.h"
#include "platform/Mounts.h"

#include <QDir>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <memory>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

namespace tarvo::CacheProbe {

namespace {

// A multiple of the page size, as mmap demands of the offsets built from it. It also bounds the
// mincore vector: with 4 KiB pages, one window takes 262144 bytes.
constexpr int64_t window = 1LL << 30;

int64_t pageSize()
{
    return int64_t(getpagesize());
}

constexpr unsigned long fuseMagic = 0x65735546UL;

} // namespace

bool isNetwork(long magic, const QString& mountType)
{
    // Compared unsigned, because magics such as 0xFF534D42 would be negative in a 32-bit long.
    switch (static_cast<unsigned long>(magic)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case 0x6B414653UL: // AFS
    case CODA_SUPER_MAGIC:
    case 0x01021997UL: // 9P
        return true;
    // An empty type, which problem passes when it finds no mount, counts as network and so leads
    // to reading back.
    case fuseMagic:
        // sshfs and a USB disk's NTFS both look like FUSE here; the mount table tells them apart.
        return !(mountType == QStringLiteral("fuseblk") || mountType.startsWith(QStringLiteral("fuseblk.")));
    default:
        return false;
    }
}

namespace {

// The pages of the open file (open for reading) that lie in the page cache.
std::optional<Pages> residentPagesOf(const UniqueFd& fd)
{
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return std::nullopt;
    Pages pages;
    const int64_t length = st.st_size;
    // mmap refuses a length of zero, so an empty file is answered before the loop.
    if (length <= 0) return pages;
    const int64_t page = pageSize();
    std::vector<unsigned char> vec;
    // With 4 KiB pages, a file of 1 GiB + 5000 bytes takes two windows of 262144 and 2 pages, the
    // short last page counted whole.
    for (int64_t off = 0; off < length; off += window) {
        const int64_t len = std::min(window, length - off);
        // The mapping is never read through, so the count does not itself bring pages into memory.
        void* map = mmap(nullptr, size_t(len), PROT_READ, MAP_SHARED, fd.get(), off_t(off));
        if (map == MAP_FAILED) return std::nullopt;
        const int64_t count = BlockMath::blocksFor(len, page);
        vec.assign(size_t(count), 0);
        if (mincore(map, size_t(len), vec.data()) != 0) {
            munmap(map, size_t(len));
            return std::nullopt;
        }
        // Only the lowest bit of each mincore byte has a defined meaning.
        for (unsigned char b : vec)
            if (b & 1) pages.resident += 1;
        pages.total += count;
        munmap(map, size_t(len));
    }
    return pages;
}

} // namespace

std::optional<Pages> residentPages(const QString& path)
{
    UniqueFd fd(FileCalls::openFile(path, O_RDONLY | O_NOATIME));
    if (!fd) return std::nullopt;
    return residentPagesOf(fd);
}

std::optional<Pages> residentPages(int fd)
{
    // The helper wants a UniqueFd, which closes what it holds; a duplicate leaves the caller's
    // descriptor open.
    UniqueFd borrowed(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!borrowed) return std::nullopt;
    return residentPagesOf(borrowed);
}

std::optional<bool> isResident(const QString& path)
{
    auto p = residentPages(path);
    if (!p) return std::nullopt;
    return p->resident > 0;
}

bool evict(const QString& path)
{
    UniqueFd fd(FileCalls::openFile(path, O_RDONLY | O_NOATIME));
    if (!fd) return false;
    return evict(fd.get());
}

bool evict(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    if (st.st_size <= 0) return true;
    // Success means the request was accepted, not that the pages are gone: dirty ones stay.
    // Whoever needs certainty counts again, as readsFromDisk does.
    return FileCalls::evict(fd) == 0;
}

bool readsFromDisk(const QString& path)
{
    auto p = residentPages(path);
    if (!p) return false;
    if (p->resident == 0) return true;
    // The result is not looked at, since the second count decides. Residency that cannot be read
    // gives false, as pages that stay do.
    evict(path);
    p = residentPages(path);
    return p && p->resident == 0;
}

bool blind()
{
    static std::once_flag once;
    // Stays true when the probe file cannot be made or written, so an untested system counts as
    // blind.
    static bool value = true;
    std::call_once(once, [] {
        const QString probe = QDir::tempPath() + QStringLiteral("/.tarvo-mincore-") + QString::number(getpid())
                              + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8);
        UniqueFd fd(FileCalls::openFile(probe, O_WRONLY | O_CREAT | O_TRUNC, 0644));
        if (!fd) return;
        const std::vector<char> bytes(1 << 20, 1);
        const int err = FileCalls::writeAll(fd.get(), bytes.data(), bytes.size(), 0);
        fd.reset();
        if (!err) {
            // The bytes were just written through the cache and not synced, so some must be
            // resident; a count of zero means the system hides them.
            auto p = residentPages(probe);
            value = !p || p->resident == 0;
        }
        ::unlink(FileCalls::encode(probe).constData());
    });
    return value;
}

std::optional<QString> problem(const CardFolder& folder)
{
    const QString& cardPath = folder.path();
    static const QString tail = QStringLiteral(" \u2014 verified by reading back");
    // Must come before the probe below: where residency is hidden, the probe would show no
    // resident pages and seem to pass.
    if (blind()) return QStringLiteral("Linux cannot show what is in its cache") + tail;
    struct statfs sf {};
    if (statfs(FileCalls::encode(cardPath).constData(), &sf) == 0) {
        QString mountType;
        // Only for FUSE does isNetwork look at the type name, so the mount table is left alone
        // otherwise.
        if (static_cast<unsigned long>(sf.f_type) == fuseMagic) {
            if (auto mount = Mounts::mountOf(cardPath)) mountType = mount->fsType;
        }
        if (isNetwork(long(sf.f_type), mountType)) return QStringLiteral("network destination") + tail;
    }

    QString probe;
    void* buffer = nullptr;
    UniqueFd fd;
    try {
        if (!FileCalls::exists(cardPath)) throw IOError(QStringLiteral("open"), cardPath, ENOENT);
        IO::mkdirs(folder, QStringLiteral("_REPORT"));
        probe = QStringLiteral("_REPORT/.tarvo-cachecheck-") + QString::number(getpid()) + QLatin1Char('-')
                + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        // In the card folder the copy made (through the folder held), uncached where the file
        // system can; the pages are then asked of this very file, never of one a path leads to.
        const int flags = O_RDWR | O_CREAT | O_TRUNC;
        bool direct = true;
        try {
            fd = IO::openForWriting(folder, probe, flags | O_DIRECT);
        } catch (const IOError& e) {
            // EINVAL is how open refuses O_DIRECT on a file system without it; other errors go to
            // the outer handler and become the reason returned.
            if (e.code != EINVAL) throw;
            direct = false;
            fd = IO::openForWriting(folder, probe, flags);
        }
        const size_t size = 4 * 1024 * 1024;
        // Direct I/O needs an aligned buffer as well as a whole number of blocks.
        buffer = IO::allocateAligned(size);
        FileCalls::randomBytes(buffer, size);
        if (const int err = FileCalls::writeAll(fd.get(), buffer, size, 0)) throw IOError(QStringLiteral("write"), folder.pathOf(probe), err);
        // Dirty pages cannot be dropped, so the sync has to come before the eviction.
        if (const int err = FileCalls::syncFile(fd.get())) throw IOError(QStringLiteral("fsync"), folder.pathOf(probe), err);
        // A buffered write (no direct I/O here) leaves its pages behind: drop them, as the
        // copy does after its sync.
        if (!direct) FileCalls::evict(fd.get());
        auto pages = residentPagesOf(fd);
        fd.reset();
        std::free(buffer);
        // Cleared so that the handler does not free it again if removing the probe throws.
        buffer = nullptr;
        IO::removeFile(folder, probe);
        if (!pages) return QStringLiteral("cannot check reads past the cache (mincore)") + tail;
        if (pages->resident > 0) return QStringLiteral("the check of reads past the cache did not pass") + tail;
        return std::nullopt;
    } catch (const IOError& e) {
        fd.reset();
        if (buffer) std::free(buffer);
        // An empty name means the failure came before a probe was named, so there is nothing to
        // remove.
        if (!probe.isEmpty()) IO::removeFile(folder, probe);
        return QStringLiteral("cannot check reads past the cache (") + e.description() + QLatin1Char(')') + tail;
    }
}

} // namespace tarvo::CacheProbe
