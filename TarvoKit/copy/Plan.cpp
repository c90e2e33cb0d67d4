#include "copy/Plan.h"

namespace tarvo {

QString rawValue(FileState state)
{
    switch (state) {
    case FileState::pending: return QStringLiteral("pending");
    case FileState::written: return QStringLiteral("written");
    case FileState::verified: return QStringLiteral("verified");
    case FileState::failed: return QStringLiteral("failed");
    }
    return QStringLiteral("pending");
}

std::optional<FileState> fileStateFromRawValue(const QString& raw)
{
    for (FileState s : {FileState::pending, FileState::written, FileState::verified, FileState::failed})
        if (rawValue(s) == raw) return s;
    return std::nullopt;
}

QString rawValue(ProgressSnapshot::Phase phase)
{
    using P = ProgressSnapshot::Phase;
    switch (phase) {
    case P::copy: return QStringLiteral("copy");
    case P::flush: return QStringLiteral("flush");
    case P::verify: return QStringLiteral("verify");
    case P::report: return QStringLiteral("report");
    case P::done: return QStringLiteral("done");
    }
    return QStringLiteral("copy");
}

std::optional<ProgressSnapshot::Phase> phaseFromRawValue(const QString& raw)
{
    using P = ProgressSnapshot::Phase;
    for (P p : {P::copy, P::flush, P::verify, P::report, P::done})
        if (rawValue(p) == raw) return p;
    return std::nullopt;
}

QStringList TarvoPlan::cardPaths() const
{
    if (fixedCardPaths) return *fixedCardPaths;
    QStringList paths;
    paths.reserve(destRoots.size());
    for (const QString& root : destRoots) paths.append(root + QLatin1Char('/') + date + QLatin1Char('/') + cardName);
    return paths;
}

} // namespace tarvo
