#include "verify/TapFile.h"

#include "foundation/BlockMath.h"
#include "foundation/CacheProbe.h"
#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "foundation/Messages.h"
#include "media/Clip.h"
#include "platform/FileCalls.h"
#include "platform/SerialQueue.h"
#include "verify/BlockVerifier.h"


#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo {

namespace {

// O_DIRECT wants offsets, lengths and buffer addresses aligned to the device's logical block;
// a page is a multiple of every block size we meet.
constexpr int64_t directAlign = 4096;

// Waits wake at least this often, so that a disposal is never missed for long.
constexpr auto waitSlice = std::chrono::milliseconds(100);

} // namespace

// ---- TapRegistry ---------------------------------------------------------------------------

const QSet<QString>& TapRegistry::httpExtensions()
{
    static const QSet<QString> extensions{QStringLiteral("mov"), QStringLiteral("mp4"), QStringLiteral("mxf")};
    return extensions;
}

TapMode TapRegistry::mode(const Clip& clip)
{
    switch (clip.format) {
    case ClipFormat::braw:
    case ClipFormat::r3d:
    case ClipFormat::arriraw:
        return TapMode::preRead;
    case ClipFormat::video:
    {
        // The extension as text alone: the clip is not asked for it.
        const QString name = clip.path.section(QLatin1Char('/'), -1);
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        const QString suffix = dot < 0 ? QString() : name.mid(dot + 1).toLower();
        return httpExtensions().contains(suffix) ? TapMode::http : TapMode::none;
    }
    case ClipFormat::canonRaw:
    case ClipFormat::unknown:
        return TapMode::none;
    }
    return TapMode::none;
}

// ---- TapFile -------------------------------------------------------------------------------

TapFile::TapFile(const QString& path, std::shared_ptr<BlockVerifier> verifier)
    : TapFile(BlockReads::CopyPlace::of(path), std::move(verifier))
{
}

TapFile::TapFile(const BlockReads::CopyPlace& place, std::shared_ptr<BlockVerifier> verifier)
    : path_(place.path()), verifier_(std::move(verifier))
{
    if (!verifier_) throw IOError(QStringLiteral("tap without a verifier"));
    blockSize_ = verifier_->manifest().blockSize;
    if (blockSize_ <= 0) throw IOError(QStringLiteral("tap with a block size of 0"));

    // Only the copy that was written is served: a link, a folder or a file of another disk in
    // its place would have the render verify something else.
    const auto open = [&](bool wantDirect) {
        const FileCalls::CopyFd opened = BlockReads::openCopy(place, wantDirect);
        if (opened.refusal != FileCalls::CopyRefusal::none) throw IOError(Msg::copyNotAsWritten(path_, opened.refusal));
        // A copy that cannot be opened cannot be shown to come from the disk either.
        if (opened.file.fd < 0) throw TapRefused();
        return opened;
    };
    const FileCalls::CopyFd direct = open(true);
    // A read that may come from memory proves nothing: refuse before anything is served (probed
    // through the descriptor, so that it is this very copy that is looked at).
    if (!CacheProbe::readsFromDisk(FileCalls::descriptorPath(direct.file.fd))) {
        FileCalls::closeFile(direct.file.fd);
        throw TapRefused();
    }
    if (direct.file.direct) {
        fd_ = direct.file.fd;
        try {
            const FileCalls::CopyFd plain = open(false);
            buffered_ = plain.file.fd;
            // Both descriptors must name the same file: one swapped in between is not the copy.
            if (!(plain.id == direct.id)) throw IOError(Msg::copyNotAsWritten(path_, FileCalls::CopyRefusal::none));
        } catch (...) {
            FileCalls::closeFile(fd_);
            if (buffered_ >= 0) FileCalls::closeFile(buffered_);
            fd_ = buffered_ = -1;
            throw;
        }
    } else {
        buffered_ = direct.file.fd;
    }
    direct_ = direct.file.direct;

    struct stat st {};
    if (::fstat(buffered_, &st) != 0) {
        const int err = errno;
        if (fd_ >= 0) FileCalls::closeFile(fd_);
        FileCalls::closeFile(buffered_);
        throw IOError(QStringLiteral("stat"), path_, err);
    }
    length_ = int64_t(st.st_size);
    blockCount_ = BlockMath::blocksFor(length_, blockSize_);
    bufferSize_ = BlockMath::blocksFor(std::max<int64_t>(directAlign, blockSize_), directAlign) * directAlign;

    // A size that differs from the copy shows in the verifier's outcome.
    verifier_->observeLength(length_);
    ahead_ = std::make_unique<SerialQueue>(QStringLiteral("tarvo.tap.readahead"));
}

TapFile::~TapFile()
{
    dispose();
    // Queued read-aheads find the tap disposed and drop their blocks; the queue runs them out.
    ahead_.reset();
    releaseIfDone();
    std::lock_guard lock(gate_);
    if (!released_) {
        // Nobody can be inside a tap that is being destroyed: close whatever is left.
        released_ = true;
        for (Cached& c : cache_) std::free(c.buffer);
        cache_.clear();
        if (fd_ >= 0) FileCalls::closeFile(fd_);
        if (buffered_ >= 0) FileCalls::closeFile(buffered_);
        fd_ = buffered_ = -1;
    }
}

int64_t TapFile::read(int64_t offset, void* into, int64_t count)
{
    std::unique_lock lock(gate_);
    if (disposed_) throw CancelledError();
    if (offset < 0 || count <= 0) return 0;
    ++users_;
    auto* out = static_cast<char*>(into);
    int64_t copied = 0;
    try {
        while (copied < count) {
            const int64_t p = offset + copied;
            if (p >= length_) break;
            if (disposed_) throw CancelledError();
            const int64_t k = p / blockSize_;
            const Got got = block(lock, k);
            readAhead(k + 1);
            const int64_t inBlock = p - k * blockSize_;
            // A short block at the end of a truncated file: nothing more to give.
            if (got.length <= inBlock) break;
            const int64_t n = std::min(got.length - inBlock, count - copied);
            // gate_ stays held while copying, so the cached buffer cannot be freed meanwhile.
            std::memcpy(out + copied, got.buffer + inBlock, size_t(n));
            copied += n;
        }
    } catch (...) {
        --users_;
        lock.unlock();
        releaseIfDone();
        throw;
    }
    --users_;
    lock.unlock();
    releaseIfDone();
    return copied;
}

TapFile::Got TapFile::block(std::unique_lock<std::mutex>& lock, int64_t k)
{
    while (inFlight_.count(k)) {
        if (disposed_) throw CancelledError();
        wake_.wait_for(lock, waitSlice);
    }
    if (disposed_) throw CancelledError();
    if (Cached* c = find(k)) {
        // Most recently used goes to the end.
        auto it = std::find_if(cache_.begin(), cache_.end(), [k](const Cached& e) { return e.block == k; });
        cache_.splice(cache_.end(), cache_, it);
        return {c->buffer, c->length};
    }

    char* buffer = allocateBlock();
    inFlight_.insert(k);
    lock.unlock();
    int64_t got = 0;
    std::exception_ptr failure;
    try {
        got = readFromDisk(k, buffer);
    } catch (...) {
        failure = std::current_exception();
    }
    lock.lock();
    inFlight_.erase(k);
    wake_.notify_all();
    if (failure) {
        std::free(buffer);
        std::rethrow_exception(failure);
    }
    if (disposed_) {
        std::free(buffer);
        throw CancelledError();
    }
    insert(k, buffer, got);
    return {buffer, got};
}

void TapFile::readAhead(int64_t k)
{
    if (k >= blockCount_ || disposed_ || inFlight_.count(k) || find(k)) return;
    inFlight_.insert(k);
    ++users_;
    ahead_->async([this, k] {
        char* buffer = allocateBlock();
        int64_t got = -1;
        try {
            got = readFromDisk(k, buffer);
        } catch (...) {
            // Dropped: a later request reads the block again and reports the failure then.
            got = -1;
        }
        {
            std::lock_guard lock(gate_);
            inFlight_.erase(k);
            if (got < 0 || disposed_)
                std::free(buffer);
            else
                insert(k, buffer, got);
            --users_;
            wake_.notify_all();
        }
        releaseIfDone();
    });
}

void TapFile::insert(int64_t k, char* buffer, int64_t length)
{
    if (int(cache_.size()) >= cacheBlocks) {
        std::free(cache_.front().buffer);
        cache_.pop_front();
    }
    cache_.push_back(Cached{k, buffer, length});
}

TapFile::Cached* TapFile::find(int64_t k)
{
    for (Cached& c : cache_)
        if (c.block == k) return &c;
    return nullptr;
}

int64_t TapFile::readFromDisk(int64_t k, char* buffer)
{
    if (faults_) faults_->beforeDiskRead(k);
    const int64_t start = k * blockSize_;
    int64_t got = 0;
    while (got < blockSize_) {
        {
            std::lock_guard lock(gate_);
            if (disposed_) throw CancelledError();
        }
        const int64_t want = std::min(blockSize_ - got, subRead);
        const int64_t n = preadAll(start + got, buffer + got, want);
        if (n == 0) break;
        got += n;
        fromDisk_ += n;
        if (n < want) break;
    }
    // Every block read from disk is judged once, straight from this buffer; a short one (the end
    // of a truncated file) goes in as a piece.
    if (got > 0) verifier_->feed(start, buffer, got);
    return got;
}

int64_t TapFile::preadAll(int64_t offset, char* buffer, int64_t count)
{
    int64_t done = 0;
    bool directRefused = false;
    while (done < count) {
        const int64_t at = offset + done;
        const int64_t want = count - done;
        char* into = buffer + done;
        const bool aligned = at % directAlign == 0 && want % directAlign == 0
                             && reinterpret_cast<uintptr_t>(into) % directAlign == 0;
        const bool useDirect = direct_ && fd_ >= 0 && aligned && !directRefused;
        if (!useDirect) {
            // Past the cache without O_DIRECT: drop whatever of this range is in memory first,
            // so the bytes come from the disk, and again afterwards, so none stay behind.
            FileCalls::evictRange(buffered_, at, want);
        }
        const ssize_t r = ::pread(useDirect ? fd_ : buffered_, into, size_t(want), off_t(at));
        if (r < 0) {
            if (errno == EINTR) continue;
            // A device whose sectors are larger than a page refuses this direct read: take the
            // evicting path for the rest of this read.
            if (useDirect && errno == EINVAL) {
                directRefused = true;
                continue;
            }
            throw IOError(QStringLiteral("read"), path_, errno);
        }
        if (!useDirect) FileCalls::evictRange(buffered_, at, want);
        if (r == 0) break;
        done += r;
        // O_DIRECT comes back short only at the end of the file; the buffered read after it
        // (now unaligned) confirms the end.
    }
    return done;
}

void TapFile::dispose()
{
    {
        std::lock_guard lock(gate_);
        if (disposed_) return;
        disposed_ = true;
        wake_.notify_all();
    }
    releaseIfDone();
}

bool TapFile::isDisposed() const
{
    std::lock_guard lock(gate_);
    return disposed_;
}

bool TapFile::isReleased() const
{
    std::lock_guard lock(gate_);
    return released_;
}

void TapFile::releaseIfDone()
{
    std::lock_guard lock(gate_);
    if (!disposed_ || users_ != 0 || !inFlight_.empty() || released_) return;
    released_ = true;
    for (Cached& c : cache_) std::free(c.buffer);
    cache_.clear();
    if (fd_ >= 0) FileCalls::closeFile(fd_);
    if (buffered_ >= 0) FileCalls::closeFile(buffered_);
    fd_ = buffered_ = -1;
}

char* TapFile::allocateBlock() const
{
    return static_cast<char*>(IO::allocateAligned(size_t(bufferSize_)));
}

} // namespace tarvo
