/*
 * Joins the results of a copy run into one report by position: row i of every list belongs to
 * plan.scan.files[i], and destination d to plan.destRoots[d]. The first loop fills the file
 * entries and sums the bytes, the second counts the files of each destination, and both read
 * results through the same lambda, so a missing result looks alike in the rows and in the counts.
 */
#include "copy/ReportBuilder.h"

#include "foundation/IO.h"

namespace tarvo::ReportBuilder {

TarvoReport build(const TarvoPlan& plan, const QList<std::optional<uint64_t>>& hashes,
                  const QList<std::optional<QString>>& sourceErrors, const QList<QList<DestFileResult>>& destResults,
                  bool verified, const QDateTime& started, const QDateTime& copyFinished, const QDateTime& finished,
                  const RunFacts& facts)
{
    const QList<SourceFile>& scanned = plan.scan.files;
    const QStringList cardPaths = plan.cardPaths();
    const int destCount = int(plan.destRoots.size());

    // The copy run always passes one entry per file and one list per root; shorter lists are
    // read as "not hashed", "no error" and "pending" so that a report is still produced.
    auto resultOf = [&](int d, int i) -> DestFileResult {
        if (d < destResults.size() && i < destResults[d].size()) return destResults[d][i];
        return DestFileResult{};
    };

    QList<TarvoReport::FileEntry> entries;
    entries.reserve(scanned.size());
    int64_t totalBytes = 0;
    for (int i = 0; i < scanned.size(); ++i) {
        const SourceFile& f = scanned[i];
        // The size found by the scan counts even for a file that failed to copy, so the total
        // describes the source.
        totalBytes += f.size;
        TarvoReport::FileEntry e;
        e.path = f.relPath;
        e.size = f.size;
        e.modified = f.modifiedUtc();
        if (i < hashes.size() && hashes[i]) e.xxh64 = hex64(*hashes[i]);
        if (i < sourceErrors.size()) e.sourceError = sourceErrors[i];
        for (int d = 0; d < destCount; ++d) {
            const DestFileResult r = resultOf(d, i);
            // State and error are appended together on every pass, error or not, so index d means
            // the same destination in both lists.
            e.destinations.append(rawValue(r.state));
            e.errors.append(r.error);
        }
        entries.append(e);
    }

    QList<TarvoReport::Destination> dests;
    for (int d = 0; d < destCount; ++d) {
        const QString root = plan.destRoots[d];
        const QString cardPath = d < cardPaths.size() ? cardPaths[d] : QString();
        int ok = 0, failed = 0;
        for (int i = 0; i < scanned.size(); ++i) {
            const FileState s = resultOf(d, i).state;
            // A verified run counts only verified files as ok; a file left at written counts as
            // failed, as does a pending one. With 7 verified, 2 written and 1 pending, that gives
            // 7 and 3, while an unverified run gives 9 and 1.
            if (s == FileState::verified || (!verified && s == FileState::written))
                ++ok;
            else
                ++failed;
        }
        // A list too short for d and an entry without facts both end as an empty optional, hence
        // the one fallback.
        const DiskFacts told = facts.destinations.value(d).value_or(DiskFacts{QStringLiteral("?"), std::nullopt});
        TarvoReport::Destination dest(root, cardPath, told.filesystem, ok, failed);
        if (verified) dest.verifyMethod = QStringLiteral("read-back");
        dest.volumeSerial = told.volumeSerial;
        dests.append(dest);
    }

    TarvoReport report(plan.cardName, plan.date, plan.source, facts.sourceFilesystem,
                       started, copyFinished, finished, verified, int(entries.size()), totalBytes,
                       dests, entries, plan.scan.skipped);
    if (plan.generation >= 2) report.generation = plan.generation;
    report.project = plan.project;
    report.leftOut = plan.leftOut;
    return report;
}

} // namespace tarvo::ReportBuilder
