#include "records/Report.h"

#include "foundation/CardFolder.h"
#include "foundation/IO.h"
#include "foundation/Layout.h"
#include "platform/FileCalls.h"
#include "records/MHLReader.h"
#include "records/RecordFiles.h"

#include <QSet>

#include <algorithm>
#include <cerrno>


namespace tarvo {

namespace {

const QString twoBlanks = QStringLiteral("  ");

// The list's place inside the card folder.
QString listName(const QString& cardName, const QString& algorithm)
{
    return Layout::reportDirName + QLatin1Char('/') + cardName + QLatin1Char('.') + algorithm;
}

// A missing list counts as empty, and so does a folder, FIFO or device under its name (never
// opened in a way that could hang). A list that is there but cannot be read is an error, and so
// is a symbolic link or an oversized file: taken as empty, the merge or heal that follows would
// replace it and lose every line it held, and followed, a link would copy whatever it points at
// into the card's list.
QByteArray readAll(const CardFolder& folder, const QString& name)
{
    try {
        return RecordFiles::read(folder, name);
    } catch (const IOError& e) {
        const bool missing = RecordFiles::isMissing(e) || (e.op == QLatin1String("open") && e.code == ENXIO);
        const bool notPlain = e.op == QLatin1String("read") && (e.code == EISDIR || e.code == EINVAL);
        if (missing || notPlain) return QByteArray();
        throw;
    }
}

// One line of a list as the checking tool of its kind reads it back. A name that a plain line cannot
// carry is written in the escaped form of the GNU checksum tools: the line starts with "\", and
// in the name "\\" stands for a backslash, "\n" for a line feed and "\r" for a carriage return.
// md5sum writes and reads that form for every name with one of those characters. xxhsum up to
// 0.8.1 reads no escaped line at all, but a backslash and a carriage return inside a name as they
// are; so the XXH64 list escapes only what no plain line can carry: a line feed, and a carriage
// return at the end, which readers take for the end of a line written on Windows.
QString listLine(const QString& value, const QString& path, bool md5)
{
    const bool escaped = md5 ? (path.contains(QLatin1Char('\\')) || path.contains(QLatin1Char('\n'))
                                || path.contains(QLatin1Char('\r')))
                             : (path.contains(QLatin1Char('\n')) || path.endsWith(QLatin1Char('\r')));
    if (!escaped) return value + twoBlanks + path + QLatin1Char('\n');
    QString name;
    name.reserve(path.size() + 8);
    for (const QChar c : path) {
        if (c == QLatin1Char('\\')) name += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n')) name += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r')) name += QStringLiteral("\\r");
        else name += c;
    }
    return QLatin1Char('\\') + value + twoBlanks + name + QLatin1Char('\n');
}

} // namespace

std::optional<std::pair<QString, QString>> TarvoReport::listEntry(const QString& line)
{
    const bool escaped = line.startsWith(QLatin1Char('\\'));
    const QString rest = escaped ? line.mid(1) : line;
    const qsizetype gap = rest.indexOf(twoBlanks);
    if (gap < 0) return std::nullopt;
    const QString value = rest.left(gap);
    const QString name = rest.mid(gap + 2);
    if (!escaped) return std::make_pair(value, name);
    QString path;
    path.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c != QLatin1Char('\\')) {
            path += c;
            continue;
        }
        // A lone or unknown escape makes the line unreadable, as it is for the GNU tools.
        if (i + 1 >= name.size()) return std::nullopt;
        const QChar next = name.at(++i);
        if (next == QLatin1Char('\\')) path += QLatin1Char('\\');
        else if (next == QLatin1Char('n')) path += QLatin1Char('\n');
        else if (next == QLatin1Char('r')) path += QLatin1Char('\r');
        else return std::nullopt;
    }
    return std::make_pair(value, path);
}

QStringList TarvoReport::hashListNames() const
{
    QStringList names;
    for (const QString& algorithm : algorithms()) {
        if (algorithm == QLatin1String("xxh64") || algorithm == QLatin1String("md5"))
            names.append(listName(cardName, algorithm));
    }
    return names;
}

QString TarvoReport::hashList(const QString& algorithm) const
{
    const bool md5Field = algorithm == QLatin1String("md5");
    QString out;
    for (const FileEntry& f : files) {
        const std::optional<QString>& hash = md5Field ? f.md5 : f.xxh64;
        if (hash) out += listLine(*hash, f.path, md5Field);
    }
    return out;
}

QStringList TarvoReport::listLines(const QByteArray& bytes)
{
    const QString text = QString::fromUtf8(bytes);
    QStringList lines;
    for (QString piece : text.split(QLatin1Char('\n'))) {
        if (piece.endsWith(QLatin1Char('\r'))) piece.chop(1);
        if (!piece.isEmpty()) lines.append(piece);
    }
    return lines;
}

std::pair<QByteArray, QString> TarvoReport::listAndMissed(const CardFolder& folder,
                                                          const QString& listName,
                                                          const QStringList& alsoListed,
                                                          const QString& algorithm)
{
    QByteArray bytes = readAll(folder, listName);
    if (!bytes.isEmpty() && !bytes.endsWith('\n')) bytes.append('\n');

    QSet<QString> listed;
    // Names as written: a case-sensitive card holds names that differ only by case, and a list
    // that names one of them has not named the other.
    for (const QString& p : alsoListed) listed.insert(p);
    for (const QString& line : listLines(bytes)) {
        if (const auto entry = listEntry(line)) listed.insert(entry->second);
    }

    QString missed;
    // The history of the very folder the list is written into: one its path leads to elsewhere
    // by now never adds a line.
    const auto history = MHLReader::read(folder);
    if (!history) return {bytes, missed};

    // Only the lines of files the list misses are kept, in the order of their paths.
    std::vector<std::pair<QString, QString>> lines;
    for (const auto& [key, record] : history->lastGood) {
        if (listed.contains(record.path)) continue;
        for (const MHLHash& h : record.hashes) {
            if (h.algorithm == algorithm) {
                lines.emplace_back(record.path.normalized(QString::NormalizationForm_C),
                                   listLine(h.value, record.path, algorithm == QLatin1String("md5")));
                break;
            }
        }
    }
    std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& line : lines) missed += line.second;
    return {bytes, missed};
}

QString TarvoReport::notIn(const QByteArray& existing, const QString& newList)
{
    const QStringList old = listLines(existing);
    const QSet<QString> have(old.begin(), old.end());
    QString out;
    for (const QString& line : listLines(newList.toUtf8())) {
        if (!have.contains(line)) out += line + QLatin1Char('\n');
    }
    return out;
}

void TarvoReport::writeHashLists(const CardFolder& folder, bool merge) const
{
    const QString& cardPath = folder.path();
    requireSafeCardName(cardName, cardPath);
    // Every list is checked before any is written, so that a refusal leaves all of them as they were.
    RecordFiles::refuseLinkIn(folder, Layout::reportDirName);
    for (const QString& name : hashListNames()) RecordFiles::refuseLinkIn(folder, name);
    QStringList paths;
    for (const FileEntry& f : files) paths.append(f.path);

    for (const QString& algorithm : algorithms()) {
        if (algorithm != QLatin1String("xxh64") && algorithm != QLatin1String("md5")) continue;
        const QString name = listName(cardName, algorithm);
        const QString text = hashList(algorithm);
        const bool exists = IO::fileFacts(folder, name).has_value();
        if (generationNumber() == 1 && (!merge || !exists)) {
            IO::writeFileDurably(folder, name, text.toUtf8());
            continue;
        }
        // Lists only ever grow: what stood there stays byte for byte, new lines go after it.
        const auto [existing, missed] = listAndMissed(folder, name, paths, algorithm);
        const QString addition = missed + notIn(existing, text);
        if (!addition.isEmpty()) {
            IO::writeFileDurably(folder, name, existing + addition.toUtf8());
        } else if (!exists) {
            IO::writeFileDurably(folder, name, existing);
        }
    }
}

bool TarvoReport::healHashList(const CardFolder& folder, const QString& cardName)
{
    const QString& cardPath = folder.path();
    requireSafeCardName(cardName, cardPath);
    RecordFiles::refuseLinkIn(folder, Layout::reportDirName);
    bool wrote = false;
    for (const QString& algorithm : {QStringLiteral("xxh64"), QStringLiteral("md5")}) {
        const QString name = listName(cardName, algorithm);
        const auto [bytes, missed] = listAndMissed(folder, name, {}, algorithm);
        if (missed.isEmpty()) continue;
        IO::writeFileDurably(folder, name, bytes + missed.toUtf8());
        wrote = true;
    }
    return wrote;
}

} // namespace tarvo
