#pragma once
// Two digests that recognise a card by its files: the fingerprint changes with any path, size or
// modification time; the shape only with paths and sizes.

#include "foundation/SourceScan.h"

#include <QList>
#include <QString>

namespace tarvo {

struct CardDigests {
    QString fingerprint;   // 64 lower-case hexadecimal digits
    QString shape;
    bool operator==(const CardDigests&) const = default;
};

namespace CardFingerprint {

// SHA-256 over "path\tsize\tticks\n" (fingerprint) and "path\tsize\n" (shape), one line per file
// in the order of the paths' UTF-16 code units. Pure; never fails.
CardDigests compute(const QList<SourceFile>& files);

// Paths compared as sequences of UTF-16 code units, a proper prefix first.
bool utf16Less(const QString& a, const QString& b);

} // namespace CardFingerprint
} // namespace tarvo
