#pragma once
// A single-member gzip file (RFC 1952) around a raw DEFLATE stream, written and checked here so
// that the stored card file lists have one exact form and a damaged one is always noticed.

#include <QByteArray>

#include <cstdint>
#include <optional>

namespace tarvo::Gzip {

// Header 1F 8B 08 00, no time, XFL 0, OS FF; the stream; CRC-32 and length, little-endian. Empty
// input gives the stream 03 00.
QByteArray compress(const QByteArray& bytes);
// The contents of one whole member, at most `limit` bytes; none for anything else (bad magic,
// truncated, bad CRC or length, bytes after the member, an undecodable stream, contents larger
// than the limit). Inflating stops at the limit: a small member that would inflate without end
// costs no more than the limit. Optional header fields are skipped.
std::optional<QByteArray> decompress(const QByteArray& bytes, int64_t limit);
// The CRC-32 of RFC 1952.
uint32_t crc32(const QByteArray& bytes);
// Four bytes, least significant first.
QByteArray le32(uint32_t value);

} // namespace tarvo::Gzip
