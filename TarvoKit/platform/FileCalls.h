#pragma once
// The thin layer over the Linux file calls that the engine needs: opening (always close-on-exec,
// never touching access times on a card, bypassing the page cache where the file system allows),
// positional reads and writes that survive signals and short transfers, durable flushes of files,
// folders and whole file systems, renaming without replacing, preallocation, cache eviction, I/O
// priority and random bytes.
//
// Functions report failure the plain way (an error number or -1 with errno set) so that each
// caller can turn it into the error its own operation names.

#include "platform/CaseFold.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <sys/types.h>

namespace tarvo {

// Owns one file descriptor and closes it when it goes out of scope.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    // Gives the descriptor up without closing it.
    int release() { const int fd = fd_; fd_ = -1; return fd; }
    // Closes the current descriptor (result ignored) and takes fd instead.
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

namespace FileCalls {

// The bytes a path is handed to the system as.
inline QByteArray encode(const QString& path) { return QFile::encodeName(path); }

// open(2) with O_CLOEXEC always added; retries EINTR; when flags hold O_NOATIME and the system
// refuses it (EPERM: not the file's owner) it opens again without. Returns the descriptor, or -1
// with errno set.
int openFile(const QString& path, int flags, mode_t mode = 0644);

// Opens a card file for reading without ever writing its access time (O_RDONLY|O_NOATIME,
// falling back to plain O_RDONLY on EPERM). Returns the descriptor, or -1 with errno set.
int openForReading(const QString& path);

// Opens `relative` below the open folder `dirfd` without ever leaving it: no symbolic link on the
// way is followed and ".." cannot climb above the folder (openat2 RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS; where the kernel lacks openat2, an absolute path or a ".." component is
// refused with EXDEV and only the last component is kept from being a link). O_CLOEXEC is added.
// Returns the descriptor, or -1 with errno set.
int openBeneath(int dirfd, const char* relative, int flags);

// Opens a folder (O_RDONLY|O_DIRECTORY) for fsync or syncfs. Returns the descriptor or -1/errno.
int openFolder(const QString& path);

// Result of openDirect: the descriptor (-1 with errno set on failure) and whether the page cache
// is bypassed. When `direct` is false the caller must evict what it wrote or is about to read
// (evict) before trusting a read-back.
struct DirectFd {
    int fd = -1;
    bool direct = false;
};

// Opens with O_DIRECT added (and O_CLOEXEC); where the file system refuses O_DIRECT (EINVAL:
// tmpfs on older kernels, FUSE) it opens buffered instead and says so in `direct`.
DirectFd openDirect(const QString& path, int flags, mode_t mode = 0644);

// The identity of a file or folder: the device that holds it and its inode there.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// The identity of what stands at path, the path itself (lstat: a symbolic link is the link, not
// its target); none when nothing is there.
std::optional<FileId> idOf(const QString& path);

// A folder as this process reaches it now: its identity and the mount it is reached through. A
// disk mounted later at the same place is another mount even where it takes the device number
// and root inode of the one that went (a tmpfs or a FUSE disk takes the number the one before it
// freed). The mount is the kernel's mount id: the one never given again where the kernel has it
// (Linux 6.8), else the one freed with its mount, else 0 (a kernel without either).
struct MountedId {
    FileId file;
    uint64_t mount = 0;
    bool operator==(const MountedId&) const = default;
};

// The MountedId of what stands at path, following symbolic links to it; none when nothing is
// there. Asks the file system for no attributes (AT_STATX_DONT_SYNC): what is asked is the
// kernel's own, and a FUSE or network disk that stopped answering does not hold the question.
std::optional<MountedId> mountedIdOf(const QString& path);
// The same of an open descriptor (an O_PATH one too).
std::optional<MountedId> mountedIdOf(int fd);
// The same while what the descriptor holds still stands in its file system's tree (it has a
// link); none once it was removed, or when it cannot be told. One call, no path walked.
std::optional<MountedId> linkedIdOf(int fd);

// Why openCopy would not read what it found.
enum class CopyRefusal {
    none,
    link,        // a symbolic link stands at the copy's name or on the way below the folder
    notRegular,  // a folder, device, FIFO or socket stands at the copy's name
    otherDisk,   // the file lies on another file system than its folder (a mount over it)
    otherFolder, // the folder at the path is not the folder the copy was written into
    replaced,    // another file stands at the copy's name (a hard link to another copy among them)
};

// What openCopy opened: the descriptor (-1 when refused or failed, errno in `error`), whether
// reads bypass the page cache, and the size and identity of the file opened.
struct CopyFd {
    DirectFd file;
    CopyRefusal refusal = CopyRefusal::none;
    int error = 0;
    int64_t size = 0;
    FileId id;
};

// Opens `relative` below the open folder `folderFd` for reading back a copy written there: no
// symbolic link below the folder is followed (the last component included), the path cannot
// climb out of the folder, the open never waits, and only a regular file on the folder's own
// file system is kept (checked with fstat on the opened descriptor). `direct` asks for O_DIRECT,
// opened buffered where the file system refuses it. Access times are not touched. When `copy` is
// given (lastingId of the copy as it was written), the opened file must be that very file: any
// other one at the name, even a hard link to another copy with the same bytes, is `replaced`.
// `known` spares the calls a reader of many copies below one folder has made once already.
struct CopyOpenKnown {
    // The folder's device, asked once by the caller: the folder is not asked again per file.
    std::optional<dev_t> folderDevice;
    // The caller's reads clear O_NONBLOCK themselves where the file system answers EAGAIN
    // (ReadBack::readChunk does): the descriptor is handed over as opened, non-blocking.
    bool readsClearNonBlocking = false;
};
CopyFd openCopyAt(int folderFd, const QString& relative, bool direct,
                  const std::optional<FileId>& copy = std::nullopt, const CopyOpenKnown& known = {});

// The same below the folder at `folder`, which must itself not be a symbolic link and, when
// `written` is given, must still be the folder the copy was written into (same device and inode).
CopyFd openCopy(const QString& folder, const QString& relative, const std::optional<FileId>& written, bool direct,
                const std::optional<FileId>& copy = std::nullopt);

// The identity of the open file fd, where its file system keeps a file's inode number for as long
// as the file lives (ext2/3/4, XFS, Btrfs, F2FS, tmpfs and a few more). None elsewhere: FAT and
// exFAT number a file afresh each time it is read back into memory, and FUSE file systems may,
// so there the number would fail a sound copy; neither FAT nor exFAT can hold a hard link.
std::optional<FileId> lastingId(int fd);
// Whether the file system of fd is one of those (one fstatfs): a writer asks it once of its folder
// and takes a copy's identity from the stat it makes of the copy anyway.
bool keepsLastingIds(int fd);

// A path that names the very file an open descriptor holds (/proc/self/fd/<fd>), for tools
// that take a path, so that they look at that file and not at whatever its name leads to now.
QString descriptorPath(int fd);

// Switches O_DIRECT on or off for an open descriptor (fcntl F_SETFL): off for the last partial
// block, whose length is not a multiple of the device block. Returns 0 or the error number.
int setDirect(int fd, bool on);
// Clears O_NONBLOCK on fd. Returns 0 or errno.
int setBlocking(int fd);

// close(2), never retried (Linux frees the descriptor even on EINTR). Returns 0 or errno.
int closeFile(int fd);

// Writes all `size` bytes at `offset` with pwrite, continuing after short writes and retrying
// EINTR. Returns 0 or the error number of the failing write.
int writeAll(int fd, const void* data, size_t size, int64_t offset);

// Reads up to `size` bytes at `offset` with pread, continuing after short reads and retrying
// EINTR, stopping early only at end of file. Returns the bytes read, or -1 with errno set.
int64_t readAll(int fd, void* data, size_t size, int64_t offset);

// fsync(2) of a file: data and metadata on the medium. Returns 0 or errno. After a failure the
// data must be taken as lost; a second fsync proves nothing.
int syncFile(int fd);

// fdatasync(2): the data and the size, without other metadata. Returns 0 or errno.
int syncData(int fd);

// Hands every dirty page of the file to the drive and waits until it took them
// (sync_file_range WAIT_BEFORE|WRITE|WAIT_AFTER over the whole file): the plain sync of a small
// file, without the drive-cache flush that fsync adds on Linux. Metadata is not written; the
// device flush that follows covers it. Returns 0 or errno.
int syncPages(int fd);

// Starts handing the dirty pages of [offset, offset + length) to the drive without waiting
// (sync_file_range WRITE): the disk is already writing while the next bytes are being written.
// Returns 0 or errno (EINVAL, ESPIPE or ENOSYS where the file system cannot).
int startWriteBack(int fd, int64_t offset, int64_t length);

// Waits until the pages of [offset, offset + length) are with the drive (sync_file_range
// WAIT_BEFORE|WRITE|WAIT_AFTER) and then drops them from the page cache, so that written bytes
// do not pile up in memory and a later read of them comes from the disk. Returns 0 or errno.
int finishWriteBack(int fd, int64_t offset, int64_t length);

// fsync of a folder, so that a rename or a new name in it survives a power loss. Returns 0 or
// errno.
int syncFolder(const QString& folder);

// fsync of the folder that holds `path` (its parent). Returns 0 or errno.
int syncParentFolder(const QString& path);

// syncfs(2) on a descriptor of a folder: flushes the whole file system that holds it, the
// device-wide flush after a copy. Returns 0 or errno.
int syncFilesystem(const QString& folder);

// Renames without ever replacing: renameat2 with RENAME_NOREPLACE. Where the file system cannot
// do that (EINVAL, ENOTSUP, ENOSYS) it tests the target (lstat, a dangling link counts) and then
// does a plain rename. Returns 0, EEXIST when the target name is taken, or another errno.
int renameNoReplace(const QString& from, const QString& to);

// The second way of renameNoReplace, for file systems without the exclusive rename: EEXIST when
// anything (even a dangling link) stands at `to`, else a plain rename. Another writer may slip in
// between the test and the rename. Returns 0, EEXIST or another errno.
int renameAfterExistsTest(const QString& from, const QString& to);

// rename(2), replacing whatever stands at `to` atomically. Returns 0 or errno.
int renameReplacing(const QString& from, const QString& to);

// renameNoReplace of two names in one open folder (an O_PATH one too), with the same stand-in
// where the file system has no exclusive rename. Returns 0 or errno (EEXIST: the name is taken).
int renameNoReplaceAt(int folder, const char* from, const char* to);

// fsync of an open folder, also of one opened with O_PATH. Returns 0 or errno.
int syncFolderAt(int folder);

// A rename that survives a power loss: rename(2), then fsync of the target's folder (and of the
// source's folder when it differs). Returns 0 or the first errno.
int renameDurably(const QString& from, const QString& to);

// Drops the file's pages from the page cache (posix_fadvise DONTNEED over the whole file); the
// data must already be on disk (after syncFile/syncData) or dirty pages stay. Returns 0 or errno.
int evict(int fd);

// Evicts only the byte range [offset, offset + length); length 0 means to the end.
int evictRange(int fd, int64_t offset, int64_t length);

// Reserves `size` bytes for the file without changing its size (fallocate FALLOC_FL_KEEP_SIZE);
// a file system that cannot preallocate (EOPNOTSUPP, ENOSYS) counts as success. ENOSPC and other
// errors are returned.
int preallocate(int fd, int64_t size);

// Puts the calling thread into the best-effort I/O class at `level` (0 highest … 7 lowest) with
// ioprio_set. Best effort: returns false when the system refuses.
bool setIoPriorityBestEffort(int level = 4);

// Asks the kernel to back [data, data + size) with large pages, where it can. A direct transfer
// from or to such a buffer reaches the disk in requests of a few megabytes instead of one request
// per few hundred kilobytes of scattered small pages. A hint only: nothing changes where large
// pages are turned off. The range should start and end on a large-page boundary.
void preferLargePages(void* data, size_t size);

// The size of a large page (2 MiB on x86-64 and most ARM kernels).
constexpr size_t largePageSize = size_t(2) << 20;

// Fills `size` bytes with random bytes from the kernel (getrandom). Never fails in practice; a
// failure stops the process, since unpredictable names and ids cannot be had otherwise.
void randomBytes(void* data, size_t size);

// A random 64-bit value (getrandom).
uint64_t randomU64();

// Whether anything (a file, folder, or even a dangling symbolic link) exists at path (lstat).
bool existsNoFollow(const QString& path);

// Whether a path resolves to something existing, following symbolic links (stat).
bool exists(const QString& path);

// How the file system of `folder` compares names that differ only in letter case (CaseFold):
// a new file of a random name is made in the folder, looked for under other spellings of that
// name, and removed. None when no file could be made there (the folder is gone, or takes no
// writes). A run that is killed meanwhile leaves that file behind, a hidden one named
// ".tarvo-case-probe-…": ask in a folder where such a file harms nothing. whileMade, when given,
// is called while the file stands (what throws from it leaves the file, as a kill would).
std::optional<CaseFold> caseFold(const QString& folder, const std::function<void()>& whileMade = {});
// The same asked in the open folder `folder` (an O_PATH one too), never by a path.
std::optional<CaseFold> caseFoldAt(int folder, const std::function<void()>& whileMade = {});
// Whether it takes two such names for one (exFAT, FAT, a folder with case folding on).
std::optional<bool> foldsCase(const QString& folder);

} // namespace FileCalls

} // namespace tarvo
