#pragma once
// Page-cache tools: how many of a file's pages are in memory, how to push them out, whether reads
// of a file will come from the disk, and whether a destination lets us check reads past the cache
// at all. A read-back served from memory proves nothing; these tools show when it cannot be.

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace tarvo {
class CardFolder;
}

namespace tarvo::CacheProbe {

struct Pages {
    int64_t resident = 0;
    int64_t total = 0;
    bool operator==(const Pages&) const = default;
};

// (resident, total) pages of the file; absent when it cannot be opened, stat-ed, mapped or
// probed; an empty file gives (0, 0). Windows of at most 1 GiB.
std::optional<Pages> residentPages(const QString& path);
// The same of a file open for reading (a copy opened as the read-back opens it), asked of that
// very file whatever its name leads to now.
std::optional<Pages> residentPages(int fd);
// Absent when residentPages is; else whether at least one page is resident.
std::optional<bool> isResident(const QString& path);
// Pushes the file's pages out of the page cache (posix_fadvise DONTNEED: the Linux way; an
// invalidating msync does not drop pages here). True also for an empty file; false when the file
// cannot be opened or stat-ed.
bool evict(const QString& path);
// The same of a file open for reading.
bool evict(int fd);
// Whether reads of the file will come from the disk (evicting once when needed).
bool readsFromDisk(const QString& path);
// Whether the system hides page-cache residency (computed once per process).
bool blind();
// Whether a file system keeps its data elsewhere (its cache cannot be judged from here), from its
// statfs magic and the kernel's type name in the mount table: FUSE serves both kinds, and only
// the type name tells a disk-backed one ("fuseblk": NTFS, exFAT on a local disk) from sshfs.
bool isNetwork(long magic, const QString& mountType);
// Why this destination is verified by reading back; absent when reads past the cache can be
// tested there (a probe file written and removed in the card folder's "_REPORT", through the
// folder held).
std::optional<QString> problem(const CardFolder& folder);

} // namespace tarvo::CacheProbe
