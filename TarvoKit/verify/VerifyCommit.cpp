#include "verify/VerifyCommit.h"

#include "foundation/DiskHandle.h"
#include "foundation/Errors.h"
#include "foundation/HeldReads.h"
#include "foundation/IO.h"
#include "foundation/VerifyMessages.h"
#include "records/MHL.h"

#include <QSysInfo>

#include <cmath>
#include <exception>

namespace tarvo {

namespace {

// Seconds to one decimal, halves away from zero.
double roundTenth(double seconds)
{
    return std::round(seconds * 10.0) / 10.0;
}

// The user-facing text of whatever a commit step threw.
QString describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const IOError& e) {
        return e.description();
    } catch (const TarvoError& e) {
        return e.description();
    } catch (const FileExists& e) {
        return e.description();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// Writes the report into one card folder as one call through its disk's door: a disk that holds
// a call keeps that call's thread, never the job's. Throws what the commit threw, or why the disk
// was not written.
void commitThroughDoor(const TarvoReport& report, const CardFolder& folder, double within, const DiskTicket& ticket)
{
    const QString path = folder.path();
    DiskHandle::reach(path, within, ticket).ask([report, folder] {
        // A vanished card folder must not be re-created here by a report writer: the disk may be
        // gone or remounted elsewhere. Looked at through the folder held and the walk from its
        // root, never by its path; one that something else stands in place of is refused by the
        // writes themselves.
        if (HeldReads::gone(folder))
            throw IOError(VIPMsg::cardFolderGone());
        report.commit(folder);
    });
}

} // namespace

namespace Verification {

TarvoReport withVerification(const TarvoReport& report, const QList<QList<DestFileResult>>& results,
                             bool verified, int primary, const QList<std::optional<QString>>& classicWhy,
                             const QStringList& notes, const QDateTime& finished, double verifyPaused)
{
    TarvoReport out = report;
    for (int i = 0; i < out.files.size(); ++i) {
        TarvoReport::FileEntry& entry = out.files[i];
        QStringList states;
        QList<std::optional<QString>> errors;
        for (int d = 0; d < results.size(); ++d) {
            // One result per file is expected; a short list reads as pending.
            const DestFileResult result = i < results[d].size() ? results[d][i] : DestFileResult{};
            states.append(rawValue(result.state));
            if (result.error)
                errors.append(result.error);
            else if (result.state == FileState::failed && d < entry.errors.size() && entry.errors[d])
                errors.append(entry.errors[d]);
            else
                errors.append(std::nullopt);
        }
        entry.destinations = states;
        entry.errors = errors;
    }

    for (int d = 0; d < out.destinations.size() && d < results.size(); ++d) {
        int ok = 0;
        int failed = 0;
        for (const DestFileResult& result : results[d]) {
            if (result.state == FileState::verified || (!verified && result.state == FileState::written))
                ++ok;
            else
                ++failed;
        }
        TarvoReport::Destination& dest = out.destinations[d];
        dest.filesOK = ok;
        dest.filesFailed = failed;
        if (verified)
            dest.verifyMethod = d == primary ? verifyInProxyMethod : readBackMethod;
        else
            dest.verifyMethod.reset();
        if (verified && d != primary && d < classicWhy.size())
            dest.verifyNote = classicWhy[d];
        else
            dest.verifyNote.reset();
    }

    out.verified = verified;
    out.verifyPending.reset();
    out.verifyIncomplete.reset();
    out.finished = finished;

    const double paused = roundTenth(verifyPaused);
    if (paused > 0)
        out.verifyPausedSeconds = paused;
    else
        out.verifyPausedSeconds.reset();

    if (out.safeToFormat()) {
        double seconds = double(out.started.msecsTo(finished)) / 1000.0;
        seconds -= out.copyPausedSeconds.value_or(0.0);
        seconds -= paused > 0 ? paused : 0.0;
        out.safeToFormatSeconds = roundTenth(std::max(0.0, seconds));
    } else {
        out.safeToFormatSeconds.reset();
    }

    if (notes.isEmpty())
        out.verifyNotes.reset();
    else
        out.verifyNotes = notes;
    return out;
}

Outcome commit(const TarvoReport& report, const QList<CardFolder>& cardFolders,
               const std::function<void(const QString&)>& log,
               const std::function<void(const QString&)>& beforeCommit, double within, const DiskTicket& ticket)
{
    bool committed = true;
    QStringList written;
    QList<CardFolder> writtenFolders;
    std::optional<QString> warning;

    for (const CardFolder& folder : cardFolders) {
        const QString& path = folder.path();
        try {
            // Inside the guard: the commit never throws, and whatever goes wrong before a path is
            // written counts as a path that could not be written.
            if (beforeCommit)
                beforeCommit(path);
            commitThroughDoor(report, folder, within, ticket);
            written.append(path);
            writtenFolders.append(folder);
        } catch (...) {
            const QString text = describe(std::current_exception());
            if (log)
                log(QStringLiteral("commit ") + path + QStringLiteral(": ") + text);
            if (committed)
                warning = VIPMsg::verifyNotCommitted(path + QStringLiteral(": ") + text);
            committed = false;
        }
    }

    TarvoReport finalReport = report;
    if (!committed && !written.isEmpty()) {
        finalReport.verifyIncomplete = true;
        // Not every destination holds the result: the card is not safe to format, and the
        // reports must not show a time after which it would be.
        finalReport.safeToFormatSeconds.reset();
        for (const CardFolder& folder : writtenFolders) {
            try {
                commitThroughDoor(finalReport, folder, within, ticket);
            } catch (...) {
                if (log)
                    log(QStringLiteral("commit ") + folder.path() + QStringLiteral(" (incomplete): ")
                        + describe(std::current_exception()));
            }
        }
    }
    return Outcome(committed, written, warning, finalReport);
}

} // namespace Verification

namespace VerifyOptions {

QString primarySetting(const std::optional<QString>& value)
{
    return value && *value == first ? first : fastest;
}

std::optional<int> primaryIndex(const std::optional<int64_t>& n, int64_t destinations)
{
    if (!n)
        return std::nullopt;
    if (*n < 1)
        throw TarvoError::preflight(VIPMsg::primaryNotPositive(*n), PreflightCode::other);
    if (*n > destinations)
        throw TarvoError::preflight(VIPMsg::primaryTooHigh(*n, destinations), PreflightCode::other);
    return int(*n - 1);
}

int exitCode(bool verify, const FinalStatus& status, const std::optional<TarvoReport>& report)
{
    if (!status.done)
        return 1;
    if (!report) {
        if (!status.note)
            return 1;
        return status.safeToFormat ? 0 : 1;
    }
    if (!report->failedFiles().isEmpty())
        return 1;
    if (verify && !status.safeToFormat)
        return 1;
    return 0;
}

} // namespace VerifyOptions

} // namespace tarvo
