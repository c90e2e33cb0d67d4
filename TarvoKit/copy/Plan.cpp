/*
 * Gives file states and copy phases their text and reads it back, works out the read-back figures
 * of a progress snapshot, and lists a plan's card folders. Total, share and bytes left rest on one
 * per-disk figure, so they agree on what a disk has to read. It works on plain values and takes no
 * lock.
 */
#include "copy/Plan.h"

#include <algorithm>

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
    // Searching through rawValue keeps both directions in step; a state missing from this list
    // would read back as none.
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

namespace {

// What disk d's read-back reads in all: its own figure once it has begun; before, a disk that
// already failed reads nothing more and any other the plan's bytes.
int64_t verifyTotalOf(const ProgressSnapshot& s, qsizetype d)
{
    const int64_t done = s.verifiedBytes.value(d, 0);
    const int64_t known = s.verifyBytes.value(d, -1);
    // Never less than what is done, so a share stays at most 1 and the bytes left never turn
    // negative.
    if (known >= 0) return std::max(known, done);
    if (!s.destProblems.value(d).isEmpty()) return done;
    return std::max(s.totalBytes, done);
}

} // namespace

int64_t ProgressSnapshot::verifyDone() const
{
    int64_t sum = 0;
    for (const int64_t b : verifiedBytes) sum += b;
    return sum;
}

int64_t ProgressSnapshot::verifyTotal() const
{
    int64_t sum = 0;
    // With a plan of 100 bytes, a disk that has begun and reads 60 and one not yet begun give 160.
    for (qsizetype d = 0; d < verifiedBytes.size(); ++d) sum += verifyTotalOf(*this, d);
    return sum;
}

double ProgressSnapshot::verifyShare(qsizetype d) const
{
    const int64_t total = verifyTotalOf(*this, d);
    // Nothing to read would divide by zero: a disk that has begun or failed counts as complete,
    // one still waiting as 0.
    if (total <= 0) return verifyBytes.value(d, -1) >= 0 || !destProblems.value(d).isEmpty() ? 1.0 : 0.0;
    return double(verifiedBytes.value(d, 0)) / double(total);
}

int64_t ProgressSnapshot::verifyLeft() const
{
    int64_t left = 0;
    for (qsizetype d = 0; d < verifiedBytes.size(); ++d)
        if (destProblems.value(d).isEmpty()) left = std::max(left, verifyTotalOf(*this, d) - verifiedBytes[d]);
    return left;
}

QStringList TarvoPlan::cardPaths() const
{
    // Returned unchecked, so it must hold one folder per destination, in the order of destRoots.
    if (fixedCardPaths) return *fixedCardPaths;
    QStringList paths;
    paths.reserve(destRoots.size());
    for (const QString& root : destRoots) paths.append(root + QLatin1Char('/') + date + QLatin1Char('/') + cardName);
    return paths;
}

} // namespace tarvo
