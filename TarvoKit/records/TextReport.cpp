/*
 * Builds the plain-text report of one card. summary() appends to a single string from top to
 * bottom: the headline verdict, the times and speeds, the warnings, one line for each destination,
 * then the notes and the failed files. frameRateSummary() and earlierFilesNote() give it optional
 * parts and return nullopt where there is nothing to say. TarvoReport::texts() runs summary() on a
 * thread of its own while the JSON and the HTML are made from the same report, so the code here
 * must only read the report's members.
 */
#include "records/Report.h"

#include "foundation/Dates.h"
#include "foundation/IO.h"
#include "foundation/Messages.h"
#include "foundation/Texts.h"
#include "foundation/Timecode.h"
#include "platform/PathText.h"

#include <QHash>

#include <cmath>

namespace tarvo {

namespace {

QString seconds1(double s) { return QString::number(s, 'f', 1); }

// The raw time can fall below zero when the recorded pauses are longer than the span they are
// taken from; it is then shown as 0.0 s.
QString durationText(double raw) { return seconds1(raw > 0 ? raw : 0) + QStringLiteral(" s"); }

QString rateNumber(double fps)
{
    const double rounded = std::round(fps);
    // A whole rate is printed without decimals, so 25.0 gives 25 and 24000/1001 gives 23.976. The
    // bound keeps the cast inside the range of int64_t, which ends near 9.22e18; an infinite rate
    // equals its own rounding and is stopped only by this bound.
    if (rounded == fps && std::fabs(rounded) < 9.2e18) return QString::number(int64_t(rounded));
    return QString::number(fps, 'f', 3);
}

} // namespace

std::optional<QString> TarvoReport::frameRateSummary() const
{
    // QHash keeps no order of its own, so the keys are also listed as they are first met and the
    // summary comes out the same for the same clips.
    QStringList order;
    QHash<QString, int> counts;
    for (const ClipEntry& entry : clips) {
        // Camera proxies and clips without media information are left out, so the counts can add
        // up to less than the number of clips in the report.
        if (entry.clip.isCameraProxy || !entry.info) continue;
        const auto capture = Timecode::fps(entry.info->captureFrameRate);
        const auto playback = Timecode::fps(entry.info->frameRate);
        const QString captureText = capture ? rateNumber(*capture) : QString();
        const QString playbackText = playback ? rateNumber(*playback) : QString();
        if (captureText.isEmpty() && playbackText.isEmpty()) continue;
        QString key;
        // Two rates are named only when they differ by more than 0.001: 50 captured and 25 played
        // back give "50 fps capture, 25 playback". Closer ones count as one rate, so that rounding
        // does not split a group.
        if (capture && playback && std::fabs(*capture - *playback) > 0.001) {
            key = captureText + QStringLiteral(" fps capture, ") + playbackText
                + QStringLiteral(" playback");
        } else {
            // The playback rate stands for both when it is known; the capture rate is used only
            // where there is no playback rate.
            key = (playbackText.isEmpty() ? captureText : playbackText) + QStringLiteral(" fps");
        }
        // This test must come before the increment, because operator[] inserts the key with a
        // count of zero.
        if (!counts.contains(key)) order.append(key);
        counts[key] += 1;
    }
    if (order.isEmpty()) return std::nullopt;
    QStringList items;
    for (const QString& key : order) {
        const int n = counts.value(key);
        items.append(key + QStringLiteral(" (") + QString::number(n)
                     + (n == 1 ? QStringLiteral(" clip)") : QStringLiteral(" clips)")));
    }
    // Two clips of one kind and one of another read, for example, "50 fps capture, 25 playback (2
    // clips); 25 fps (1 clip)".
    return items.join(QStringLiteral("; "));
}

std::optional<QString> TarvoReport::earlierFilesNote() const
{
    // The note speaks of files left from an earlier backup, so a first generation has none, and a
    // repair does not get it either.
    if (generationNumber() < 2 || isRepair()) return std::nullopt;
    return QStringLiteral("Files already in the backup were not copied again: each was compared with it by name, "
                          "size, date and samples of its contents (by name, size and date only where the backup "
                          "recorded no block hashes).");
}

QString TarvoReport::summary() const
{
    const QList<FileEntry> failed = failedFiles();
    // A disk the run found failed at its end fails the report as the HTML and PDF tell it,
    // whatever the files' states (written before the disk was judged) show.
    const std::optional<QString> disks = disksVerdict();
    QString s;
    s += QStringLiteral("OFFLOAD REPORT \u2014 ");
    // A record written before the run's end tells no verdict that could still change.
    const bool unended = unfinished.value_or(false);
    // The || binds before the ?:, so a failed file or a failed disk gives FAILED even for a run
    // that has not ended. NOT FINISHED is reached only when neither has failed.
    s += !failed.isEmpty() || disks ? QStringLiteral("FAILED") : unended ? QStringLiteral("NOT FINISHED") : QStringLiteral("OK");
    s += QStringLiteral("\nCard:        ") + Texts::inLine(cardName);
    s += QStringLiteral("\nSource:      ") + Texts::inLine(source) + QStringLiteral(" [") + sourceFilesystem
        + QLatin1Char(']');
    s += QStringLiteral("\nStarted:     ") + Dates::localIso(started);
    s += QStringLiteral("\nFinished:    ") + Dates::localIso(finished);
    s += QStringLiteral("\nFiles:       ") + QString::number(totalFiles) + QStringLiteral("  (")
        + formatBytes(totalBytes) + QStringLiteral(")\n");
    // Each optional line from here to the destinations ends with its own newline, so one that is
    // left out leaves no gap.
    if (const auto digest = frameRateSummary())
        s += QStringLiteral("Frame rate:  ") + *digest + QLatin1Char('\n');

    // The time between the two dates less the pauses: 600 s with 45.5 s paused gives 554.5 s. If
    // either date is invalid the span counts as 0, and any pause then makes the value negative,
    // which durationText() shows as 0.0 s.
    const double copyRaw = (started.isValid() && copyFinished.isValid()
                                ? double(started.msecsTo(copyFinished)) / 1000.0
                                : 0.0)
        - copyPausedSeconds.value_or(0);
    s += QStringLiteral("Copy:       ") + durationText(copyRaw) + QStringLiteral("  ")
        + formatStoredRate(copySpeedBytes(), copyRaw);
    s += QStringLiteral("\nVerify:      ");
    if (verified) {
        // Verification is timed from the end of the copy to the end of the run, with only its own
        // pauses taken off; the pauses of the copy were taken off above.
        const double verifyRaw = (copyFinished.isValid() && finished.isValid()
                                      ? double(copyFinished.msecsTo(finished)) / 1000.0
                                      : 0.0)
            - verifyPausedSeconds.value_or(0);
        s += durationText(verifyRaw) + QStringLiteral("  ") + formatStoredRate(verifySpeedBytes(), verifyRaw);
    } else if (verifyPending.value_or(false)) {
        // Reached only when verified is not set, so a pending check is told apart from one that
        // was not made.
        s += QStringLiteral("PENDING (with the proxies)");
    } else {
        s += QStringLiteral("NOT VERIFIED");
    }
    s += QLatin1Char('\n');

    // One verdict: a report that says the card must not be formatted (a failed file or disk, a
    // changed card, a result not written everywhere) never says when it became safe to.
    if (safeToFormatSeconds && safeToFormat() && !unended)
        s += QStringLiteral("Safe to format after: ") + seconds1(*safeToFormatSeconds)
            + QStringLiteral(" s\n");
    // A result missing only where a disk failed is that disk's failure, said once below.
    if (verifyUnfinished())
        s += QStringLiteral("Verification result not written on every destination: UNFINISHED "
                            "\u2014 do not format the card yet.\n");
    if (unended) s += QStringLiteral("Not finished: ") + runUnfinishedText() + QLatin1Char('\n');
    if (disks) s += QStringLiteral("Disks:       ") + *disks + QLatin1Char('\n');
    if (cardChangedAfterCopy.value_or(false))
        s += QStringLiteral("Card changed after it was copied: NOT SAFE TO FORMAT \u2014 back up the card again "
                            "(see the verification notes).\n");
    const QList<ClipEntry> warnings = contentWarnings();
    if (!warnings.isEmpty()) {
        QStringList items;
        for (const ClipEntry& c : warnings) {
            const QString tc = (c.content && c.content->timecode) ? *c.content->timecode : QString();
            items.append(Texts::inLine(c.clip.name) + QLatin1Char(' ') + tc);
        }
        s += QStringLiteral("Content warnings: ") + QString::number(warnings.size())
            + QStringLiteral(" (") + items.join(QStringLiteral(", ")) + QStringLiteral(")\n");
    }
    const double paused = pausedSeconds();
    // The total of the pauses gets its own line because the copy and verify times above were
    // already reduced by them; a reader can then match those times with the started and finished
    // dates.
    if (paused > 0)
        s += QStringLiteral("Paused:      ") + seconds1(paused)
            + QStringLiteral(" s (not in the speeds)\n");
    s += QStringLiteral("Hash:        ") + algorithms().join(QLatin1Char('+')) + QLatin1Char('\n');

    for (const Destination& d : destinations) {
        s += QStringLiteral("Destination: ") + Texts::inLine(d.cardPath) + QStringLiteral(" [") + d.filesystem;
        if (d.volumeSerial) s += QLatin1Char(' ') + *d.volumeSerial;
        if (d.failure) {
            // Its files' counts say what was written there before, not a copy to count on.
            s += QStringLiteral("]  FAILED: ") + Msg::diskFailureInWords(*d.failure);
        } else {
            s += QStringLiteral("]  ok ") + QString::number(d.filesOK) + QStringLiteral("  failed ")
                + QString::number(d.filesFailed);
            if (d.verifyMethod) s += QStringLiteral("  verify: ") + *d.verifyMethod;
        }
        s += QLatin1Char('\n');
        if (d.keepsDates == false)
            s += QStringLiteral("  ") + Texts::inLine(lastComponent(d.root)) + QLatin1Char(' ') + Destination::datesNotKeptNote()
                + QLatin1Char('\n');
    }
    // Not asked by this run: nothing of the disk but where the backup's folder is.
    for (const LeftOutDisk& d : leftOut)
        s += QStringLiteral("Destination: ") + Texts::inLine(d.cardPath) + QStringLiteral("  ")
            + Msg::diskLeftOutOfAppend(d.reason) + QLatin1Char('\n');
    if (const auto earlier = earlierFilesNote()) s += QStringLiteral("\nEarlier files: ") + *earlier + QLatin1Char('\n');
    if (verifyNotes && !verifyNotes->isEmpty()) {
        s += QStringLiteral("\nVerification notes:\n");
        for (const QString& note : *verifyNotes) s += QStringLiteral("  ") + note + QLatin1Char('\n');
    }
    if (!skipped.isEmpty())
        s += QStringLiteral("\nSkipped (system files): ") + Texts::inLineAll(skipped).join(QStringLiteral(", "))
            + QLatin1Char('\n');
    // Each file by what failed it: a disk that failed before its first file is said on its line.
    const QList<FileEntry> listed = listedFailures();
    // This list comes from listedFailures(), while the headline goes by failedFiles() and the
    // disks, so an empty list here does not mean that the report says OK.
    if (!listed.isEmpty()) {
        s += QStringLiteral("\nFAILED FILES (") + QString::number(listed.size())
            + QStringLiteral("):\n");
        for (const FileEntry& f : listed) {
            s += QStringLiteral("  ") + Texts::inLine(f.path) + QLatin1Char('\n');
            if (f.sourceError) s += QStringLiteral("    source: ") + *f.sourceError + QLatin1Char('\n');
            for (int i = 0; i < f.errors.size(); ++i) {
                // The number is the place in errors counted from 1, so errors[1] is "dest 2" even
                // when the entry before it has no text and prints no line.
                if (const std::optional<QString> error = fileError(f, i))
                    s += QStringLiteral("    dest ") + QString::number(i + 1) + QStringLiteral(": ")
                        + *error + QLatin1Char('\n');
            }
        }
    }
    return s;
}

} // namespace tarvo
