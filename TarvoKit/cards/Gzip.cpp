/*
 * Wraps a raw DEFLATE stream from zlib in a gzip header and trailer, and takes such a file apart
 * again. compress() builds header, stream, CRC-32 and length in that order. decompress() finds
 * where the stream starts, inflates it under the caller's limit, and accepts the result only if
 * checksum and length both agree with the trailer. Errors in reading come back as none, not as
 * exceptions.
 */
#include "cards/Gzip.h"

#include <zlib.h>

#include <algorithm>

namespace tarvo::Gzip {

namespace {

constexpr int rawDeflate = -15;   // window bits: a raw stream without zlib header or checksum

// Starts at the highest byte and shifts down to the lowest. The cast to uint8_t keeps bytes from
// 0x80 up from being sign-extended. The caller makes sure that four bytes exist at `at`.
uint32_t readLe32(const QByteArray& b, qsizetype at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(b[at + i]);
    return v;
}

// Compresses in a single call: deflateBound gives a buffer large enough for the whole stream, so
// Z_FINISH has to end in Z_STREAM_END, and any other result gives none.
std::optional<QByteArray> deflateRaw(const QByteArray& input)
{
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, rawDeflate, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    QByteArray out(qsizetype(deflateBound(&z, uLong(input.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
    z.avail_in = uInt(input.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, Z_FINISH);
    const qsizetype produced = qsizetype(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) return std::nullopt;
    out.truncate(produced);
    return out;
}

// Inflates exactly one raw stream that fills the whole input, into at most `limit` bytes; none on
// any error, leftover or more output.
std::optional<QByteArray> inflateRaw(const QByteArray& input, int64_t limit, uint32_t expectedSize)
{
    z_stream z{};
    if (inflateInit2(&z, rawDeflate) != Z_OK) return std::nullopt;
    QByteArray out;
    // The expected size comes from the file and is only a hint, so the memory reserved up front is
    // capped at 64 MiB however large the claim.
    out.reserve(qsizetype(std::min<int64_t>({int64_t(expectedSize), limit, int64_t(64) << 20})));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
    z.avail_in = uInt(input.size());
    char buffer[64 * 1024];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        const qsizetype got = qsizetype(sizeof buffer - z.avail_out);
        // Checked before appending, so the result never grows past the limit.
        if (int64_t(out.size()) + got > limit) { rc = Z_BUF_ERROR; break; }
        out.append(buffer, got);
        // Input used up with room left in the buffer means that the stream broke off before its
        // end.
        if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) { rc = Z_DATA_ERROR; break; }
    }
    const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    if (!whole) return std::nullopt;
    return out;
}

} // namespace

uint32_t crc32(const QByteArray& bytes)
{
    return uint32_t(::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.constData()),
                            uInt(bytes.size())));
}

QByteArray le32(uint32_t value)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = char((value >> (8 * i)) & 0xff);
    return b;
}

QByteArray compress(const QByteArray& bytes)
{
    static const char header[10] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, '\xff'};
    QByteArray out(header, sizeof header);
    if (bytes.isEmpty()) out.append("\x03\x00", 2);
    else out.append(deflateRaw(bytes).value_or(QByteArray()));
    out.append(le32(crc32(bytes)));
    out.append(le32(uint32_t(bytes.size())));
    return out;
}

std::optional<QByteArray> decompress(const QByteArray& bytes, int64_t limit)
{
    const qsizetype n = bytes.size();
    // Ten bytes of header and eight of trailer make 18 the least that can be read here; it also
    // makes bytes 10 and 11 available for the length of the extra field.
    if (n < 18 || uint8_t(bytes[0]) != 0x1f || uint8_t(bytes[1]) != 0x8b || bytes[2] != 8) return std::nullopt;
    const uint8_t flags = uint8_t(bytes[3]);
    qsizetype at = 10;
    if (flags & 4) at += 2 + qsizetype(uint8_t(bytes[10]) | (uint8_t(bytes[11]) << 8));
    // File name and comment, each ended by a zero byte, in this order.
    for (uint8_t text : {uint8_t(8), uint8_t(16)}) {
        if (!(flags & text)) continue;
        while (at < n && bytes[at] != '\0') ++at;
        ++at;
    }
    if (flags & 2) at += 2;
    // The skips above may run past the end of the data; this one test catches them all and keeps
    // the trailer out of the stream.
    if (at > n - 8) return std::nullopt;
    const uint32_t storedCrc = readLe32(bytes, n - 8);
    const uint32_t storedSize = readLe32(bytes, n - 4);
    // The stored length is the true length modulo 2^32: when it alone is past the limit, so is
    // the true one. A stored 0 proves nothing (it is also what 4 GiB leaves): the stream is
    // always inflated and checked.
    if (int64_t(storedSize) > limit) return std::nullopt;
    auto result = inflateRaw(bytes.mid(at, n - 8 - at), limit, storedSize);
    if (!result) return std::nullopt;
    if (crc32(*result) != storedCrc || uint32_t(result->size()) != storedSize) return std::nullopt;
    return result;
}

} // namespace tarvo::Gzip
