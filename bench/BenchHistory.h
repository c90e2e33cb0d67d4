#pragma once
// A card history entry as a set records it, for the benches that read or group the history: a
// 256 GB card of 412 files (187 GB), verified with two hashes onto three disks.

#include "cards/HistoryEntry.h"

#include <QDateTime>
#include <QString>

namespace kbench {

// cardFolder: the card's folder below each disk's top folder ("/A001").
inline tarvo::HistoryEntry setEntry(const QString& id, const QString& source, const QString& name,
                                    const QDateTime& finished, const QString& cardFolder)
{
    tarvo::HistoryEntry e(id, source, name, QStringLiteral("2026-12-13"), finished);
    e.card = tarvo::HistoryCard(QStringLiteral("usb-SanDisk_Extreme_PRO_0123456789-0:0"), QStringLiteral("1A2B-3C4D"),
                                int64_t(256) << 30, name, QStringLiteral("exfat"));
    e.project = QStringLiteral("Northern Lights");
    e.success = true;
    e.verified = true;
    e.hashAlgorithms = {QStringLiteral("xxh64"), QStringLiteral("md5")};
    e.files = 412;
    e.bytes = int64_t(187) << 30;
    for (const char* disk : {"RAID_A", "SHUTTLE_1", "SHUTTLE_2"}) {
        const QString root = QStringLiteral("/media/op/") + QLatin1String(disk);
        e.destinations.append(tarvo::HistoryDestination(root, root + cardFolder));
    }
    return e;
}

} // namespace kbench
