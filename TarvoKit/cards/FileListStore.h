#pragma once
// The stored file list of a card in the history: one "path TAB size TAB ticks" line per file,
// gzip-compressed. A list is read whole or not at all.

#include "foundation/SourceScan.h"

#include <QList>
#include <QString>

#include <optional>

namespace tarvo::FileListStore {

// The uncompressed text of a list, in the order given.
QByteArray text(const QList<SourceFile>& files);
// Creates the parent folder and writes the compressed list durably. Throws IOError.
void write(const QString& path, const QList<SourceFile>& files);
// The stored list; none when the file is missing, unreadable or damaged in any way. Never throws.
std::optional<QList<SourceFile>> read(const QString& path);
// The record of a stored line's time: ticks back to seconds and nanoseconds since 1970; none
// when the ticks lie outside what a 64-bit count can carry.
std::optional<SourceFile> fromTicks(const QString& relPath, int64_t size, int64_t ticks);

} // namespace tarvo::FileListStore
