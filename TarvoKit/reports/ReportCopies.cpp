// The copies of card reports on this computer: which local folder belongs to a card, the origin
// text that ties a folder to the first backup of a card, and whether a card folder is verified.
// Every folder read here is one of this computer's own copies of reports (LocalReports, the
// support folder), never a destination: they are named by their paths, and no disk's door is
// asked for them.

#include "reports/SummaryReport.h"

#include "cards/CopyState.h"
#include "platform/CardVolume.h"
#include "platform/PathText.h"
#include "foundation/Layout.h"
#include "platform/FileCalls.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>

namespace tarvo::SummaryReport {

namespace {

// An origin is one short line; anything longer is not ours.
constexpr size_t kOriginBytes = 4096;

// The first bytes of <folder>/.tarvo-origin when it is a regular file (not a link, FIFO or
// device, which could hang or point elsewhere); none otherwise.
std::optional<QByteArray> originFile(const QString& folder)
{
    UniqueFd fd(FileCalls::openFile(folder + QStringLiteral("/.tarvo-origin"), O_RDONLY | O_NONBLOCK | O_NOFOLLOW));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    QByteArray bytes(qsizetype(kOriginBytes), '\0');
    const int64_t got = FileCalls::readAll(fd.get(), bytes.data(), kOriginBytes, 0);
    if (got < 0) return std::nullopt;
    bytes.truncate(qsizetype(got));
    return bytes;
}

bool numericTail(const QString& text)
{
    if (text.isEmpty()) return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isNumber(); });
}

bool isCandidate(const QString& name, const QString& folderName)
{
    const QString lname = name.toLower(), lfolder = folderName.toLower();
    if (lname == lfolder) return true;
    const QString prefix = lfolder + u'_';
    return lname.startsWith(prefix) && numericTail(lname.mid(prefix.size()));
}

bool entryMatches(const QString& origin, const HistoryEntry& entry)
{
    const QStringList fields = origin.split(u'|');
    if (fields.size() != 3) return false;
    return fields[1].toLower() == entry.cardName.toLower()
        && trimmingTrailingSlash(fields[2]).toLower() == trimmingTrailingSlash(entry.source).toLower();
}

// One of the folder's report generations finished within 2 s of one of the entry's times.
bool confirmedByTime(const QString& folder, const HistoryEntry& entry)
{
    QList<QDateTime> targets{entry.finished};
    for (const HistoryGeneration& g : entry.generations) targets << g.finished;
    const CardRecord record = CardRecord::load(folder);
    for (const CardRecord::Generation& g : record.generations) {
        if (!g.report.finished.isValid()) continue;
        for (const QDateTime& t : targets) {
            if (t.isValid() && std::llabs(g.report.finished.msecsTo(t)) <= 2000) return true;
        }
    }
    return false;
}

} // namespace

QString originText(const TarvoReport& report)
{
    return report.started.toUTC().toString(Qt::ISODate) + u'|' + report.cardName + u'|' + report.source;
}

std::optional<QString> originOf(const QString& folder)
{
    if (const auto bytes = originFile(folder)) return QString::fromUtf8(*bytes).trimmed();
    try {
        return originText(TarvoReport::read(folder + u'/' + Layout::reportDirName + u'/' + CardRecord::mainReport));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<QString> findLocal(const QStringList& roots, const QString& date, const QString& folderName,
                                 const CardRecord* record, const HistoryEntry* entry)
{
    if (date.isEmpty() || folderName.isEmpty()) return std::nullopt;
    std::optional<QString> wanted;
    if (record) {
        for (const CardRecord::Generation& g : record->generations) {
            if (g.generation == 1) {
                wanted = originText(g.report);
                break;
            }
        }
    }
    if (!wanted && !entry) return std::nullopt;

    QStringList matches;
    for (const QString& root : roots) {
        const QString dayFolder = root + u'/' + date;
        QStringList names = QDir(dayFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        std::sort(names.begin(), names.end());
        for (const QString& name : names) {
            if (!isCandidate(name, folderName)) continue;
            const QString folder = dayFolder + u'/' + name;
            if (!DayReport::hasReportAt(folder)) continue;
            const auto origin = originOf(folder);
            if (!origin) continue;
            if (wanted) {
                if (*origin == *wanted) return folder;
            } else if (entryMatches(*origin, *entry)) {
                matches << folder;
            }
        }
    }
    if (wanted) return std::nullopt;
    std::optional<QString> confirmed;
    for (const QString& folder : matches) {
        if (!confirmedByTime(folder, *entry)) continue;
        if (confirmed) return std::nullopt;
        confirmed = folder;
    }
    return confirmed;
}

std::optional<QString> serialAt(const CardRecord& record, const QString& cardPath)
{
    const QString here = trimmingTrailingSlash(cardPath);
    for (const CardRecord::Generation& g : record.generations)
        for (const TarvoReport::Destination& d : g.report.destinations)
            if (trimmingTrailingSlash(d.cardPath) == here && d.volumeSerial) return d.volumeSerial;
    return std::nullopt;
}

bool verifiedAt(const CardRecord& record, const QString& cardPath)
{
    // The reports name the serial of the disk each folder was on: the folder's own column is found
    // by it, as though the disk were connected.
    return CopyStates::ofRecord(record, cardPath, serialAt(record, cardPath), std::nullopt).verified();
}

} // namespace tarvo::SummaryReport
