#pragma once
// Small rules around the jobs of the queue: whether a waiting job stays behind a paused one,
// whether a card may be ejected (and the eject), whether another job still uses a card, whether the
// copied card is still in a drive, whether disk measuring waits, and where a card's report lies.
// The card's identity text is platform/CardIdentity.h.

#include "job/JobConfig.h"
#include "platform/Mounts.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace tarvo {

struct VolumeItem;

namespace PausedQueue {

inline const QString waitingText = QStringLiteral("Waiting for a paused job.");
inline const QString oneAtATimeText =
    QStringLiteral("Waiting until the previous card is completely finished (one card at a time).");

// A waiting job stays behind another job paused while it copies (copying to reporting).
bool blocked(JobStatus::Phase phase, const QList<std::pair<JobStatus::Phase, bool>>& others);

} // namespace PausedQueue

namespace CardEject {

// The first objection of the volume facts, in a fixed order; isInternal none means unknown.
std::optional<QString> problem(bool exists, bool isVolumeRoot, bool isLocal, bool isRootFileSystem,
                               std::optional<bool> isInternal, bool isEjectable, bool isRemovable);
// The same for the volume of a card path, from the mount table and sysfs.
std::optional<QString> problem(const QString& source, const SystemRoots& roots = {});
// Unmounts and ejects the card's volume (through UDisks2, cards/VolumeEject) when no objection
// stands; (ok, why not).
std::pair<bool, std::optional<QString>> eject(const QString& source, const SystemRoots& roots = {});

} // namespace CardEject

namespace QueueRules {

inline const QString otherCardText = QStringLiteral("the card in the reader is not the one that was copied");
inline const QString inUseText =
    QStringLiteral("another job is still copying from the card \u2014 eject it when that copy has finished");

// The path without trailing slashes ("/" stays "/").
QString trimmed(const QString& path);
// The objection to ejecting a copied card, or none.
std::optional<QString> ejectProblem(const std::optional<QString>& copied, const std::optional<QString>& current,
                                    bool cardInUse);
// Another job that has not finished copying reads the same card (one source inside the other).
bool cardInUse(const QString& source, const QList<std::pair<QString, JobStatus::Phase>>& others);
// The copied card is mounted at the card path with the identity recorded at the copy.
bool cardInDrive(const QString& source, const std::optional<QString>& copied, const QList<VolumeItem>& scanned);
// Disk measuring waits while any job copies, flushes or verifies in the engine.
bool measureBlocked(const QList<JobStatus::Phase>& phases);
// <card folder>/_REPORT/<card name>_report.html, or of a later run into the same folder (an append,
// a finish) <card name>_report_<generation>.html: the report of that run, which lists its files.
QString reportPath(const QString& cardPath, const QString& cardName, int generation = 1);
// The first card folder whose report of that run exists.
std::optional<QString> firstReport(const QStringList& cardPaths, const QString& cardName, int generation = 1);

} // namespace QueueRules

} // namespace tarvo
