#pragma once
// Streaming hashes of copied files: the XXH64 of the whole file (the primary checksum), the
// XXH3-64 of every block, and on request the XXH3-128 and MD5 of the whole file, all taken in one
// pass over bytes that stream past once.

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// The xxHash states stay opaque here so that users of this header need not include xxhash.h.
struct XXH64_state_s;
struct XXH3_state_s;

namespace tarvo {

// A set of whole-file hash kinds. XXH64 (bit 1) is always a member: every way of building or
// combining a value sets it, so the "empty" set is the value 1. Bit 2 means MD5.
struct HashKinds {
    int rawValue = 1;

    constexpr HashKinds() = default;
    constexpr explicit HashKinds(int raw) : rawValue(raw | 1) {}

    static const HashKinds xxh64; // 1: XXH64 only
    static const HashKinds md5;   // 3: XXH64 and MD5
    static const HashKinds both;  // 3: the same value as md5

    // "both" (exactly, case-sensitive) gives both; any other text and none give xxh64.
    static HashKinds fromSetting(const std::optional<QString>& setting);
    // both when any name, lower-cased, is "md5"; otherwise xxh64 (also for no list).
    static HashKinds from(const std::optional<QStringList>& names);

    // ["xxh64", "md5"] when MD5 is a member, else ["xxh64"].
    QStringList names() const;

    constexpr bool contains(HashKinds other) const { return (rawValue & other.rawValue) == other.rawValue; }
    constexpr bool hasMD5() const { return (rawValue & 2) != 0; }

    constexpr HashKinds unionWith(HashKinds o) const { return HashKinds(rawValue | o.rawValue); }
    constexpr HashKinds intersection(HashKinds o) const { return HashKinds(rawValue & o.rawValue); }
    constexpr HashKinds symmetricDifference(HashKinds o) const { return HashKinds(rawValue ^ o.rawValue); }
    constexpr HashKinds subtracting(HashKinds o) const { return HashKinds(rawValue & ~o.rawValue); }
    constexpr void insert(HashKinds o) { *this = unionWith(o); }
    constexpr void remove(HashKinds o) { *this = subtracting(o); }

    constexpr HashKinds operator|(HashKinds o) const { return unionWith(o); }
    constexpr HashKinds operator&(HashKinds o) const { return intersection(o); }
    constexpr HashKinds operator^(HashKinds o) const { return symmetricDifference(o); }
    constexpr HashKinds operator-(HashKinds o) const { return subtracting(o); }
    constexpr bool operator==(const HashKinds&) const = default;
};

inline constexpr HashKinds HashKinds::xxh64{1};
inline constexpr HashKinds HashKinds::md5{3};
inline constexpr HashKinds HashKinds::both{3};

// The whole-file hashes of one file; every field may be absent.
struct FileHashes {
    std::optional<uint64_t> xxh64;   // XXH64, seed 0
    std::optional<QByteArray> md5;   // the 16-byte MD5 digest
    std::optional<QString> xxh128;   // 32 lower-case hex digits, high 64 bits first

    // xxh64 as 16 lower-case hex digits; absent when xxh64 is.
    std::optional<QString> xxh64Hex() const;
    // md5 as lower-case hex, two digits per byte; absent when md5 is.
    std::optional<QString> md5Hex() const;

    bool operator==(const FileHashes&) const = default;
};

// Lower-case hexadecimal, two digits per byte, no separator; empty for no bytes.
QString hexBytes(const QByteArray& bytes);
QString hexBytes(const void* bytes, size_t count);

// A 128-bit hash as "%016llx%016llx", the high 64 bits first.
QString hex128(uint64_t high64, uint64_t low64);

// One XXH64 streaming state, seed 0. Stops the program when the library cannot create it.
class XXH64Stream {
public:
    XXH64Stream();
    ~XXH64Stream();
    XXH64Stream(const XXH64Stream&) = delete;
    XXH64Stream& operator=(const XXH64Stream&) = delete;

    void update(const void* bytes, size_t count);
    uint64_t digest() const;

private:
    XXH64_state_s* state_;
};

// One XXH3 streaming state reset for 128-bit hashing (default secret, no seed). Stops the
// program when the library cannot create it.
class XXH128Stream {
public:
    XXH128Stream();
    ~XXH128Stream();
    XXH128Stream(const XXH128Stream&) = delete;
    XXH128Stream& operator=(const XXH128Stream&) = delete;

    void update(const void* bytes, size_t count);
    // The digest as 32 lower-case hex digits, high 64 bits first.
    QString hexDigest() const;
    uint64_t digestHigh64() const;
    uint64_t digestLow64() const;

private:
    XXH3_state_s* state_;
};

// The hasher of one file: one pass yields the whole-file hashes asked for and the XXH3-64 of
// every block of blockSize bytes, block boundaries at every multiple of blockSize from the first
// byte however the caller slices its updates. Whole blocks are hashed straight from the caller's
// memory; a block that comes in pieces is hashed piece by piece in a streaming state, made on
// first need: a hasher costs no block-sized buffer, and a small file's bytes are never copied.
// Used by one thread at a time; made, fed, finished once, dropped.
class MultiHasher {
public:
    struct Result {
        FileHashes hashes;
        std::vector<uint64_t> blocks; // XXH3-64 of every block, in file order
    };

    // blockSize must be greater than 0 (a smaller one stops the program).
    MultiHasher(HashKinds kinds, int64_t blockSize, bool xxh128 = false);
    ~MultiHasher();
    MultiHasher(const MultiHasher&) = delete;
    MultiHasher& operator=(const MultiHasher&) = delete;

    // Feeds count bytes; a count below 1 does nothing.
    void update(const void* bytes, int64_t count);
    void update(const QByteArray& bytes) { update(bytes.constData(), bytes.size()); }

    // Ends the file: hashes the last, partial block over its own length and returns the
    // whole-file hashes and the block hashes. Called once.
    Result finish();

    HashKinds kinds() const { return kinds_; }
    int64_t blockSize() const { return blockSize_; }

private:
    HashKinds kinds_;
    int64_t blockSize_;
    XXH64Stream x64_;
    std::unique_ptr<XXH128Stream> x128_;
    std::unique_ptr<QCryptographicHash> md5_;
    // The block being gathered, hashed as its pieces come (absent until a block comes in pieces).
    struct BlockStateFree {
        void operator()(XXH3_state_s* state) const;
    };
    std::unique_ptr<XXH3_state_s, BlockStateFree> block_;
    int64_t inBlock_ = 0;
    std::vector<uint64_t> blocks_;
};

} // namespace tarvo
