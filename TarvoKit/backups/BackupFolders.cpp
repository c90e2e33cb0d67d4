// Which folders are card backup folders, and what a card folder's checksum lists expect.

#include "backups/BackupVerifier.h"

#include "foundation/CardFolder.h"
#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "foundation/Layout.h"
#include "platform/PathText.h"
#include "records/RecordFiles.h"
#include "records/Report.h"

#include <QHash>

#include <algorithm>
#include <cerrno>

namespace tarvo::BackupVerifier {

namespace {

// Each look below the folder held goes through it, one step at a time, no link followed and no
// other mount entered; what cannot be looked at holds no card folder. A look whose disk was given
// up is passed on, never taken for "nothing there".
QStringList entryNames(const CardFolder& held, const QString& relative)
{
    try {
        return IO::listFolder(held, relative);
    } catch (const IOError& e) {
        if (e.code == ECANCELED) throw;
        return {};
    }
}

bool isFolder(const CardFolder& held, const QString& relative)
{
    try {
        const std::optional<IO::FileFacts> facts = IO::fileFacts(held, relative);
        return facts && facts->kind == IO::FileFacts::Kind::folder;
    } catch (const IOError& e) {
        if (e.code == ECANCELED) throw;
        return false;
    }
}

QStringList sortedPlain(QStringList names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// `prefix`: "" for the folder held itself, else "<name>/" of a folder in it.
bool holdsCardRecords(const CardFolder& held, const QString& prefix)
{
    if (isFolder(held, prefix + Layout::mhlDirName)) return true;
    const QStringList names = entryNames(held, prefix + Layout::reportDirName);
    return std::any_of(names.cbegin(), names.cend(), [](const QString& name) {
        const QString n = name.toLower();
        return n == QStringLiteral("tarvo_report.json") || n.endsWith(QStringLiteral(".xxh64"))
               || n.endsWith(QStringLiteral(".md5"));
    });
}

// The folder picked, held open as the root of what is looked at below it; none when it cannot be
// opened (not there, no folder).
std::optional<CardFolder> picked(const QString& folder)
{
    try {
        return CardFolder::open(folder, folder);
    } catch (const IOError& e) {
        if (e.code == ECANCELED) throw;
        return std::nullopt;
    }
}

} // namespace

bool isCardFolder(const QString& folder)
{
    const std::optional<CardFolder> held = picked(folder);
    return held && holdsCardRecords(*held, QString());
}

QStringList cardFolders(const QString& folder)
{
    const QString p = trimmingTrailingSlash(folder);
    const std::optional<CardFolder> held = picked(p);
    if (!held) return {};
    if (holdsCardRecords(*held, QString())) return {p};
    QStringList found;
    for (const QString& name : sortedPlain(entryNames(*held, QStringLiteral(".")))) {
        if (name.startsWith(QLatin1Char('.'))) continue;
        if (isFolder(*held, name) && holdsCardRecords(*held, name + QLatin1Char('/'))) found.append(p + QLatin1Char('/') + name);
    }
    return found;
}

std::optional<QList<Expected>> hashLists(const CardFolder& card)
{
    // Read through the card folder held, as every record of a destination is: each step asks its
    // disk only while the read's call is still wanted (a disk given up meanwhile is asked nothing).
    const QString dir = Layout::reportDirName;
    const std::optional<IO::FileFacts> facts = IO::fileFacts(card, dir);
    if (!facts || facts->kind != IO::FileFacts::Kind::folder) return std::nullopt;
    bool anyList = false;
    QList<Expected> entries;
    QHash<QString, qsizetype> index;
    QStringList names;
    try {
        names = IO::listFolder(card, dir);
    } catch (const IOError& e) {
        if (e.code == ECANCELED) throw;
        return std::nullopt;
    }
    for (const QString& name : sortedPlain(names)) {
        if (name.startsWith(QLatin1Char('.'))) continue;
        const QString lower = name.toLower();
        QString algorithm;
        if (lower.endsWith(QStringLiteral(".xxh64"))) algorithm = QStringLiteral("xxh64");
        else if (lower.endsWith(QStringLiteral(".md5"))) algorithm = QStringLiteral("md5");
        else continue;
        QByteArray bytes;
        try {
            // A list on a disk is outside input: no link followed, no FIFO waited on, bounded.
            bytes = RecordFiles::read(card, dir + QLatin1Char('/') + name);
        } catch (const IOError& e) {
            // A read whose disk was given up stops here, as every step of it does.
            if (e.code == ECANCELED) throw;
            continue;
        } catch (const std::exception&) {
            continue;
        }
        anyList = true;
        for (const QString& line : TarvoReport::listLines(bytes)) {
            const auto parsed = TarvoReport::listEntry(line);
            if (!parsed) continue;
            const auto& [value, path] = *parsed;
            // One entry per name as written: the xxh64 and md5 lists of one file meet here, and
            // two names that differ only by case are two files.
            auto it = index.constFind(path);
            if (it == index.constEnd()) {
                it = index.insert(path, entries.size());
                entries.append(Expected{path, std::nullopt, {}});
            }
            Expected& e = entries[*it];
            e.hashes.push_back(MHLHash{algorithm, value, QStringLiteral("original")});
        }
    }
    if (!anyList) return std::nullopt;
    std::sort(entries.begin(), entries.end(), [](const Expected& a, const Expected& b) { return a.path < b.path; });
    return entries;
}

bool insideCardFolder(const QString& relativePath)
{
    if (relativePath.isEmpty() || relativePath.startsWith(QLatin1Char('/')) || relativePath.contains(QChar(0)))
        return false;
    const QStringList parts = relativePath.split(QLatin1Char('/'));
    return !parts.contains(QStringLiteral(".."));
}

} // namespace tarvo::BackupVerifier
