/*
 * Builds a verified backup's report and video clip entries in memory from fixed values, and writes
 * such a report to disk as JSON. No clip is copied or hashed: sizes, hash and verdicts are simply
 * set, so the clips a report lists need not exist.
 */
#include "Fixtures.h"

#include "foundation/IO.h"
#include "support/ClipFixtures.h"

namespace reportstest {

using namespace tarvo;

TarvoReport cardReport(const QString& cardName, const QString& date, const QStringList& cardPaths,
                       const QDateTime& started, int files)
{
    TarvoReport r;
    r.cardName = cardName;
    r.date = date;
    r.source = "/media/u/" + cardName;
    r.sourceFilesystem = "exfat";
    r.started = started;
    r.copyFinished = started.addSecs(60);
    r.finished = started.addSecs(90);
    r.verified = true;
    for (const QString& p : cardPaths) {
        // Drops the last two parts, date and card: /mnt/D1/2024-05-01/A001 gives the root /mnt/D1.
        const QString root = p.section('/', 0, -3);
        TarvoReport::Destination d(root, p, "ext4", files, 0);
        d.verifyMethod = "read-back";
        r.destinations << d;
    }
    // One state and one empty error per destination, in the order of cardPaths; every file shares
    // these lists.
    QStringList states;
    QList<std::optional<QString>> errors;
    for (int i = 0; i < cardPaths.size(); ++i) {
        states << "verified";
        errors << std::nullopt;
    }
    for (int i = 1; i <= files; ++i) {
        TarvoReport::FileEntry f;
        f.path = QString("Clips/%1C%2.mov").arg(cardName).arg(i, 3, 10, QChar('0'));
        f.size = 1500;
        // Each file is one second newer than the one before, starting 3599 seconds before the run.
        f.modified = started.addSecs(-3600 + i);
        f.xxh64 = "0123456789abcdef";
        f.destinations = states;
        f.errors = errors;
        r.files << f;
        r.totalBytes += f.size;
    }
    r.totalFiles = files;
    return r;
}

ClipEntry clip(const QString& name, const QString& camera, double seconds, const QString& timecode,
               const QDateTime& recorded)
{
    ClipEntry e = tarvotest::videoClipEntry(name, "Clips/" + name + ".mov", seconds);
    e.clip.format = ClipFormat::video;
    // An empty or invalid argument leaves what videoClipEntry set.
    if (!camera.isEmpty()) e.info->camera = camera;
    if (!timecode.isEmpty()) e.info->timecode = timecode;
    if (recorded.isValid()) e.info->recorded = recorded;
    return e;
}

void writeReport(const QString& cardPath, const TarvoReport& report)
{
    IO::mkdirs(cardPath + "/_REPORT");
    IO::writeFileDurably(cardPath + "/_REPORT/" + TarvoReport::jsonName(report.generationNumber()),
                         report.jsonData());
}

} // namespace reportstest
