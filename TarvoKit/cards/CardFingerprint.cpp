/*
 * Sorts a copy of the file list by path and feeds one line per file to two SHA-256 hashes in a
 * single pass, so the input order of files with distinct paths does not affect either digest.
 */
#include "cards/CardFingerprint.h"

#include <QCryptographicHash>

#include <algorithm>

namespace tarvo::CardFingerprint {

bool utf16Less(const QString& a, const QString& b)
{
    // QString's own comparison without a locale is exactly the order of UTF-16 code units.
    return QString::compare(a, b, Qt::CaseSensitive) < 0;
}

CardDigests compute(const QList<SourceFile>& files)
{
    QList<SourceFile> sorted = files;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const SourceFile& a, const SourceFile& b) { return utf16Less(a.relPath, b.relPath); });
    QCryptographicHash fingerprint(QCryptographicHash::Sha256);
    QCryptographicHash shape(QCryptographicHash::Sha256);
    for (const SourceFile& f : sorted) {
        const QByteArray head = f.relPath.toUtf8() + '\t' + QByteArray::number(qint64(f.size));
        shape.addData(head + '\n');
        fingerprint.addData(head + '\t' + QByteArray::number(qint64(f.ticks())) + '\n');
    }
    // An empty list adds no data to either hash, so both digests are then the same SHA-256 of
    // nothing.
    return {QString::fromLatin1(fingerprint.result().toHex()), QString::fromLatin1(shape.result().toHex())};
}

} // namespace tarvo::CardFingerprint
