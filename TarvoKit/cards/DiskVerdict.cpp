#include "cards/DiskVerdict.h"

#include "cards/CopyState.h"
#include "foundation/Messages.h"
#include "platform/PathText.h"

#include <QRegularExpression>

namespace tarvo::DiskVerdict {

namespace {

// The error with the card folder's own path left out: the disk is named beside it already.
QString shortened(const QString& error, const QString& cardPath)
{
    if (cardPath.isEmpty()) return error;
    QString text = error;
    text.replace(cardPath + QLatin1Char('/'), QString());
    return text;
}

// A file's error as the copy wrote it into the report, in words: a copy whose read-back found
// other bytes or another size "does not match the card", by the file's name (the disk is named
// beside it); any other error as it stands.
QString plain(const TarvoReport::FileEntry& f, const QString& error)
{
    if (error.startsWith(QLatin1String("HASH MISMATCH")) || error.startsWith(QLatin1String("MD5 MISMATCH")))
        return Msg::copyDoesNotMatch(f.path);
    static const QRegularExpression size(QStringLiteral("^size mismatch: (\\d+) != (\\d+)$"));
    if (const QRegularExpressionMatch m = size.match(error); m.hasMatch())
        return Msg::copyOtherSize(f.path, m.captured(1).toLongLong(), m.captured(2).toLongLong());
    return error;
}

} // namespace

QList<DiskResult> of(const TarvoReport& report, const QStringList& names, const QStringList& extra)
{
    QList<DiskResult> out;
    for (qsizetype d = 0; d < report.destinations.size(); ++d) {
        DiskResult r;
        r.disk = d < names.size() && !names[d].isEmpty() ? names[d] : report.destinations[d].root;
        for (const TarvoReport::FileEntry& f : report.files) {
            // A file the card could not give is missing on every disk alike: not this disk's fault.
            if (f.sourceError || CopyStates::goodOn(f, d, report.verified)) continue;
            const std::optional<QString> error = d < f.errors.size() ? f.errors[d] : std::nullopt;
            r.failure = error && !error->isEmpty() ? plain(f, shortened(*error, report.destinations[d].cardPath))
                                                   : QStringLiteral("%1 was not copied").arg(f.path);
            break;
        }
        if (d < extra.size() && !extra[d].isEmpty() && !r.failure)
            r.failure = shortened(extra[d], report.destinations[d].cardPath);
        // What the run found of the disk at its end outweighs what its files' states say (written
        // before): it is what the run told of the disk when it ended.
        if (const std::optional<QString>& found = report.destinations[d].failure)
            r.failure = *found;
        r.holdsCopy = !r.failure;
        out.append(r);
    }
    return out;
}

QList<DiskResult> leftOut(const TarvoReport& report)
{
    QList<DiskResult> out;
    for (const TarvoReport::LeftOutDisk& d : report.leftOut)
        out.append(DiskResult{lastComponent(d.root), false, d.reason});
    return out;
}

std::optional<QString> text(const QList<DiskResult>& results, bool verified, bool others)
{
    QStringList holding;
    QList<std::pair<QString, std::optional<QString>>> failed;
    for (const DiskResult& r : results) {
        if (r.holdsCopy) holding.append(r.disk);
        else failed.append({r.disk, r.failure});
    }
    if (failed.isEmpty()) return std::nullopt;
    return Msg::disksVerdict(holding, failed, verified, others);
}

std::optional<QStringList> failures(const QList<DiskResult>& results)
{
    QStringList out;
    bool any = false;
    for (const DiskResult& r : results) {
        out.append(r.holdsCopy ? QString() : r.failure.value_or(QStringLiteral("no copy")));
        any = any || !r.holdsCopy;
    }
    if (!any) return std::nullopt;
    return out;
}

} // namespace tarvo::DiskVerdict
