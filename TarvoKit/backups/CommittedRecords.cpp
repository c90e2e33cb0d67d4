#include "backups/CommittedRecords.h"

#include "copy/Manifest.h"
#include "foundation/IO.h"
#include "foundation/Layout.h"
#include "platform/FileTimes.h"
#include "records/CardRecord.h"
#include "records/MHL.h"
#include "records/MHLReader.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace tarvo::CommittedRecords {

std::optional<TarvoReport> committedState(const QList<DiskHandle>& disks)
{
    std::optional<int> generation;
    std::optional<TarvoReport> committed;
    for (const DiskHandle& disk : disks) {
        // The last generation of the folder, read on its disk; none when its records have problems.
        const QString path = disk.path();
        const std::optional<CardRecord::Generation> last =
            disk.read<std::optional<CardRecord::Generation>>([path]() -> std::optional<CardRecord::Generation> {
                // A card folder that cannot be held (a link, another folder or disk in its
                // place) holds no committed record.
                std::optional<CardFolder> folder;
                try {
                    folder = CardFolder::openCard(path);
                } catch (const IOError&) {
                    return std::nullopt;
                }
                const CardRecord record = CardRecord::load(*folder);
                if (record.generations.isEmpty() || !record.problems.isEmpty())
                    return std::nullopt;
                return record.generations.constLast();
            });
        if (!last)
            return std::nullopt;
        if (generation && *generation != last->generation)
            return std::nullopt;
        generation = last->generation;
        const TarvoReport& r = last->report;
        if (!committed && r.verified && !r.verifyPending.value_or(false) && !r.verifyIncomplete.value_or(false))
            committed = r;
    }
    return committed;
}

bool recordsBehind(const TarvoReport& committed, const DiskHandle& disk)
{
    return disk.read<bool>([committed, cardPath = disk.path()] {
        const QString dir = Layout::reportDirName + QLatin1Char('/');
        const int g = committed.generationNumber();
        const QString json = dir + TarvoReport::jsonName(g);
        const QString text = dir + TarvoReport::textName(g);
        const QString html = dir + TarvoReport::htmlName(committed.cardName, g);
        try {
            // Every record read through the card folder held: one a link, another folder or
            // another disk leads to by now is no record of this folder.
            const CardFolder folder = CardFolder::openCard(cardPath);
            const std::optional<IO::FileFacts> jsonFacts = IO::fileFacts(folder, json);
            if (!jsonFacts || !(TarvoReport::read(folder, json) == committed))
                return true;
            // The marks the text and HTML reports of a pending verification carry.
            const QList<std::pair<QString, QByteArray>> written{{text, QByteArrayLiteral("PENDING (with the proxies)")},
                                                                {html, QStringLiteral("COPIED \u2014 VERIFYING").toUtf8()}};
            for (const auto& [path, pendingMark] : written) {
                // Compared to the millisecond, as the times were always compared.
                const std::optional<IO::FileFacts> facts = IO::fileFacts(folder, path);
                if (!facts || facts->modifiedNs / 1000000 < jsonFacts->modifiedNs / 1000000)
                    return true;
                if (IO::readRegularFile(folder, path, int64_t(256) << 20).contains(pendingMark))
                    return true;
            }
            // A generation whose file is missing or was changed is no record of the committed state.
            return !MHL::hasGeneration(committed, folder);
        } catch (const std::exception&) {
            return true;
        }
    });
}

bool ended(const TarvoReport& committed, const DiskHandle& disk)
{
    // Records written before their run's end say so themselves, whatever the manifest holds (a run
    // stopped between its end records and the records that tell its verdict).
    if (committed.unfinished.value_or(false))
        return false;
    return disk.read<bool>([committed, cardPath = disk.path()] {
        const int g = committed.generationNumber();
        // Read through the card folder held; one that cannot be held shows no end.
        std::optional<CardFolder> folder;
        try {
            folder = CardFolder::openCard(cardPath);
        } catch (const IOError&) {
            return false;
        }
        const QList<ManifestRecord> records = ManifestFile::read(*folder);
        if (ManifestFile::closes(records, g))
            return true;
        const bool closesAny =
            std::any_of(records.cbegin(), records.cend(), [](const ManifestRecord& r) { return r.isEnd(); });
        if (closesAny)
            return false;
        try {
            const std::optional<IO::FileFacts> pdf = IO::fileFacts(
                *folder, Layout::reportDirName + QLatin1Char('/') + TarvoReport::pdfName(committed.cardName, g));
            return pdf && pdf->isFile();
        } catch (const std::exception&) {
            return false;
        }
    });
}

void close(int generation, const QList<CardFolder>& cardFolders, const QList<DiskHandle>& disks)
{
    const QString report = Layout::reportDirName + QLatin1Char('/') + TarvoReport::jsonName(generation);
    for (qsizetype d = 0; d < cardFolders.size() && d < disks.size(); ++d) {
        const CardFolder& folder = cardFolders[d];
        try {
            disks[d].ask([generation, folder, report] {
                const std::optional<IO::FileFacts> facts = IO::fileFacts(folder, report);
                if (!facts || !facts->isFile() || ManifestFile::closes(folder, generation))
                    return;
                ManifestFile::close(folder, generation, report);
            });
        } catch (const std::exception&) {
            // Not closed: the records there are read back before they are trusted again. A disk
            // that did not answer is given up by the job that asked.
        }
    }
}

namespace {

// Why the history's entry of the backup speaks against its records; none when it does not.
std::optional<QString> historyAgainst(const HistoryEntry& e)
{
    if (e.unfinished)
        return QStringLiteral("the card history holds the backup as unfinished");
    if (!e.success || !e.verified)
        return QStringLiteral("the card history does not hold the backup as verified");
    for (const HistoryDestination& d : e.destinations)
        if (d.failure)
            return QStringLiteral("the card history names ") + d.cardPath + QStringLiteral(" as failed");
    for (const HistoryGeneration& g : e.generations)
        if (!g.verified)
            return QStringLiteral("the card history does not hold generation ") + QString::number(g.seq) +
                   QStringLiteral(" as verified");
    if (const std::optional<HistoryCheck> damaged = e.damagedLater())
        return QStringLiteral("a later Verify backup found the copies in ") + damaged->cardPath +
               QStringLiteral(" damaged");
    return std::nullopt;
}

// Why one card folder's manifest and ASC MHL history do not hold every card file as committed.
std::optional<QString> filesAgainstOn(const QList<SourceFile>& files, const QString& cardPath, int generation,
                                      bool cardLocal)
{
    // Read through the card folder held: records a link or another folder leads to are not these.
    std::optional<CardFolder> folder;
    try {
        folder = CardFolder::openCard(cardPath);
    } catch (const IOError& e) {
        return cardPath + QStringLiteral(": ") + e.description();
    }
    QHash<QString, ManifestRecord> manifest;
    for (const ManifestRecord& r : ManifestFile::read(*folder))
        if (r.isFile() && r.gen <= generation)
            manifest.insert(r.path, r);
    const std::optional<MHLHistory> history = MHLReader::read(*folder);
    if (!history || !history->chainProblems.isEmpty())
        return cardPath + QStringLiteral(": its ASC MHL history cannot be read whole");
    QSet<int64_t> chained;
    for (const MHLChainEntry& e : history->chain)
        chained.insert(e.seq);
    for (int g = 1; g <= generation; ++g)
        if (!chained.contains(g))
            return cardPath + QStringLiteral(": its ASC MHL history has no generation ") + QString::number(g);
    for (const SourceFile& f : files) {
        const QDateTime date = f.modifiedUtc();
        const auto m = manifest.constFind(f.relPath);
        if (m == manifest.constEnd() || m->size != f.size || !FileTimes::close(m->modified, date, cardLocal))
            return cardPath + QStringLiteral(": no committed manifest record of ") + f.relPath +
                   QStringLiteral(" with the card file's size and date");
        const std::optional<MHLFileRecord> r = history->record(f.relPath);
        if (!r || r->failed() || r->size != f.size || !r->modified || !FileTimes::close(*r->modified, date, cardLocal))
            return cardPath + QStringLiteral(": its ASC MHL history holds no verified record of ") + f.relPath +
                   QStringLiteral(" with the card file's size and date");
    }
    return std::nullopt;
}

// The same, read on the folder's disk through its handle.
std::optional<QString> filesAgainst(const AppendPlan& plan, const DiskHandle& disk, int generation, bool cardLocal)
{
    return disk.read<std::optional<QString>>([files = plan.fullScan.files, cardPath = disk.path(), generation, cardLocal] {
        return filesAgainstOn(files, cardPath, generation, cardLocal);
    });
}

} // namespace

std::optional<QString> notCommitted(const AppendPlan& plan, const std::optional<HistoryEntry>& historyEntry,
                                    const QList<DiskHandle>& disks)
{
    if (plan.resuming)
        return QStringLiteral("an interrupted generation is being finished");
    if (plan.later > 0)
        return QStringLiteral("card files were left out of the backup");
    if (historyEntry)
        if (std::optional<QString> why = historyAgainst(*historyEntry))
            return why;
    const std::optional<TarvoReport> committed = committedState(disks);
    if (!committed)
        return QStringLiteral("the card folders do not end with one committed, verified generation");
    // A run that proved its copies and recorded them before it was stopped in its reports is
    // held by the card history as such ("reports unfinished"): its word stands for the end the
    // disks do not show yet.
    const bool vouched = historyEntry && historyEntry->reportsUnfinished;
    for (const DiskHandle& disk : disks)
        if (!vouched && !ended(*committed, disk))
            return disk.path() + QStringLiteral(": the run that wrote generation ") +
                   QString::number(committed->generationNumber()) +
                   QStringLiteral(" did not come to its end (no PDF report, its copy manifest not closed)");
    for (const DiskHandle& disk : disks)
        if (recordsBehind(*committed, disk))
            return disk.path() + QStringLiteral(": its reports or ASC MHL generation are not those of the committed state");
    const bool cardLocal = FileTimes::storesLocalTime(IO::filesystemType(plan.source));
    for (const DiskHandle& disk : disks)
        if (std::optional<QString> why = filesAgainst(plan, disk, committed->generationNumber(), cardLocal))
            return why;
    return std::nullopt;
}

} // namespace tarvo::CommittedRecords
