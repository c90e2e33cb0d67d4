#pragma once
// C4 ids (SMPTE ST 2114): the SHA-512 of some bytes in base 58, padded to 88 digits, after "c4".
// ASC MHL chains name their generation files by them.

#include <QByteArray>
#include <QString>

namespace tarvo::C4 {

// The 90-character C4 id of the bytes.
QString of(const QByteArray& bytes);

// The 90-character C4 id of a 64-byte SHA-512 digest.
QString ofSHA512(const QByteArray& digest);

} // namespace tarvo::C4
