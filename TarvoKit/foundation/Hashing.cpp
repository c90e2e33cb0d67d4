/*
 * Computes the whole-file hashes and the per-block hashes of a file in one pass.
 * MultiHasher::update() gives the same bytes first to the whole-file hashers, then to the block
 * cutter, and inBlock_ carries the fill of the current block from one call to the next. finish()
 * closes a partial block and moves the block list out, so it has to come last. Each stream class
 * owns one xxHash state from constructor to destructor. The hex helpers turn digests into text.
 */
#include "foundation/Hashing.h"

#include "foundation/IO.h"

#include <QByteArrayView>
#include <QtGlobal>

#include <xxhash.h>

#include <algorithm>

namespace tarvo {

HashKinds HashKinds::fromSetting(const std::optional<QString>& setting)
{
    return setting && *setting == QLatin1String("both") ? both : xxh64;
}

// Names other than "md5" are passed over without an error, so a list of only "sha1" still yields
// xxh64.
HashKinds HashKinds::from(const std::optional<QStringList>& names)
{
    if (!names) return xxh64;
    for (const QString& name : *names) {
        if (name.toLower() == QLatin1String("md5")) return both;
    }
    return xxh64;
}

QStringList HashKinds::names() const
{
    if (hasMD5()) return {QStringLiteral("xxh64"), QStringLiteral("md5")};
    return {QStringLiteral("xxh64")};
}

std::optional<QString> FileHashes::xxh64Hex() const
{
    if (!xxh64) return std::nullopt;
    return hex64(*xxh64);
}

std::optional<QString> FileHashes::md5Hex() const
{
    if (!md5) return std::nullopt;
    return hexBytes(*md5);
}

QString hexBytes(const void* bytes, size_t count)
{
    static const char digits[] = "0123456789abcdef";
    const auto* p = static_cast<const unsigned char*>(bytes);
    // The text may start uninitialized because the loop writes all count * 2 characters.
    QString text(qsizetype(count * 2), Qt::Uninitialized);
    QChar* out = text.data();
    for (size_t i = 0; i < count; ++i) {
        // High half first: byte 0xa7 gives index 10, 'a', then index 7, '7'. The bytes are read as
        // unsigned so that the shift cannot yield a negative index.
        out[2 * i] = QLatin1Char(digits[p[i] >> 4]);
        out[2 * i + 1] = QLatin1Char(digits[p[i] & 0x0f]);
    }
    return text;
}

QString hexBytes(const QByteArray& bytes)
{
    return hexBytes(bytes.constData(), size_t(bytes.size()));
}

QString hex128(uint64_t high64, uint64_t low64)
{
    return hex64(high64) + hex64(low64);
}

// ---- XXH64Stream ----

XXH64Stream::XXH64Stream() : state_(XXH64_createState())
{
    // Without a state no file could be proven: there is nothing sensible to go on with.
    if (!state_) qFatal("XXH64_createState failed");
    XXH64_reset(state_, 0);
}

XXH64Stream::~XXH64Stream()
{
    XXH64_freeState(state_);
}

void XXH64Stream::update(const void* bytes, size_t count)
{
    if (count > 0) XXH64_update(state_, bytes, count);
}

uint64_t XXH64Stream::digest() const
{
    // Taking the digest leaves the state as it was, so the method can be const.
    return XXH64_digest(state_);
}

// ---- XXH128Stream ----

XXH128Stream::XXH128Stream() : state_(XXH3_createState())
{
    if (!state_) qFatal("XXH3_createState failed");
    XXH3_128bits_reset(state_);
}

XXH128Stream::~XXH128Stream()
{
    XXH3_freeState(state_);
}

void XXH128Stream::update(const void* bytes, size_t count)
{
    if (count > 0) XXH3_128bits_update(state_, bytes, count);
}

uint64_t XXH128Stream::digestHigh64() const
{
    return XXH3_128bits_digest(state_).high64;
}

uint64_t XXH128Stream::digestLow64() const
{
    return XXH3_128bits_digest(state_).low64;
}

QString XXH128Stream::hexDigest() const
{
    // One digest call serves both halves; digestHigh64() and digestLow64() each compute it anew.
    const XXH128_hash_t h = XXH3_128bits_digest(state_);
    return hex128(h.high64, h.low64);
}

// ---- MultiHasher ----

MultiHasher::MultiHasher(HashKinds kinds, int64_t blockSize, bool xxh128)
    : kinds_(kinds), blockSize_(blockSize)
{
    // The engine validates the chunk size before any copy; a block size that is not positive
    // here is a programming error, and hashing with it could never cut the stream correctly.
    if (blockSize_ <= 0) qFatal("MultiHasher: block size must be greater than 0");
    if (xxh128) x128_ = std::make_unique<XXH128Stream>();
    if (kinds_.hasMD5()) md5_ = std::make_unique<QCryptographicHash>(QCryptographicHash::Md5);
}

MultiHasher::~MultiHasher() = default;

void MultiHasher::BlockStateFree::operator()(XXH3_state_s* state) const
{
    XXH3_freeState(state);
}

void MultiHasher::update(const void* bytes, int64_t count)
{
    if (count < 1) return;
    const auto* p = static_cast<const unsigned char*>(bytes);

    x64_.update(p, size_t(count));
    if (x128_) x128_->update(p, size_t(count));
    if (md5_) md5_->addData(QByteArrayView(p, qsizetype(count)));

    int64_t pos = 0;
    while (pos < count) {
        const int64_t remaining = count - pos;
        // Only a block that starts in this call may take the short way. With blocks of 4 bytes,
        // updates of 3 and 6 bytes run so: 3 are streamed, 1 more completes the first block, 4 are
        // hashed in place, and the last 1 waits in the state with inBlock_ at 1.
        if (inBlock_ == 0 && remaining >= blockSize_) {
            // A whole block in the caller's memory: hash it where it lies.
            blocks_.push_back(XXH3_64bits(p + pos, size_t(blockSize_)));
            pos += blockSize_;
        } else {
            // The streaming XXH3 of a block equals the one-shot hash of the same bytes.
            if (inBlock_ == 0) {
                if (!block_) {
                    block_.reset(XXH3_createState());
                    if (!block_) qFatal("XXH3_createState failed");
                }
                // One state serves block after block, so it must forget the previous block's bytes
                // first.
                XXH3_64bits_reset(block_.get());
            }
            // Never reaches past the block's end, and is at least 1 here, so the loop always
            // advances.
            const int64_t take = std::min(remaining, blockSize_ - inBlock_);
            XXH3_64bits_update(block_.get(), p + pos, size_t(take));
            inBlock_ += take;
            pos += take;
            if (inBlock_ == blockSize_) {
                blocks_.push_back(XXH3_64bits_digest(block_.get()));
                inBlock_ = 0;
            }
        }
    }
}

MultiHasher::Result MultiHasher::finish()
{
    // An empty file, or one ending exactly on a block boundary, adds no block here. A value above
    // 0 also means that update() has already made block_.
    if (inBlock_ > 0) {
        // The last block is hashed over its own length; nothing pads it.
        blocks_.push_back(XXH3_64bits_digest(block_.get()));
        inBlock_ = 0;
    }
    Result result;
    if (md5_) result.hashes.md5 = md5_->result();
    result.hashes.xxh64 = x64_.digest();
    if (x128_) result.hashes.xxh128 = x128_->hexDigest();
    result.blocks = std::move(blocks_);
    // A moved-from vector has no promised content; this makes it empty for certain.
    blocks_.clear();
    return result;
}

} // namespace tarvo
