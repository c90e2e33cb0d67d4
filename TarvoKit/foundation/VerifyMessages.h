#pragma once
// The texts of the read-back verification, above all of the verification of the primary
// destination while proxies are rendered from it: why a destination is verified by a plain
// read-back instead, the diagnostics a block mismatch or an unstable read leaves in the report
// notes, interrupted backups that are finished later, and the choice of the primary destination
// by number. Same conventions as the rest of the message catalogue (foundation/Messages.h).

#include <QString>

#include <cstdint>
#include <vector>

namespace tarvo::VIPMsg {

// Why a destination is verified by a plain read-back (lower-case, no final full stop).
QString classicSetting();
QString classicSecondary();
QString classicNetwork();
QString classicBlind();
QString classicCacheCheck();
QString classicCacheCheckFailed(const QString& detail);

// Diagnostics of the block comparison.
QString unstableRead(const QString& file, const QString& disk, const std::vector<int64_t>& blocks);
// `verdict` is one of the four card verdicts below.
QString sameBlockWrong(const QString& file, int64_t block, const QString& disks,
                       const QString& verdict);
QString sameBlockWrongMore(const QString& file, int64_t count);
QString cardNotReadAgain();
QString cardGivesRecorded();
QString cardGivesWhatDisksHave();
QString cardGivesOther();
QString verifiedThroughCache(const QString& disk, int64_t count);
QString verifyDiskHung();
QString cardFolderGone();

// Unfinished and resumed backups, content, commit.
QString resumeDiverged(const QString& destination, const QString& generation);
QString resumeDiverged(const QString& destination, int64_t generation);
QString proxyKeptOnResume();
QString contentWarnings(int64_t count);
QString verifyNotCommitted(const QString& detail);
// Built once on first use.
QString repairUnfinished();

// Choice of the primary destination by number (refusals with PreflightCode::other).
QString primaryNotPositive(const QString& value);
QString primaryNotPositive(int64_t value);
QString primaryTooHigh(const QString& value, int64_t count);
QString primaryTooHigh(int64_t value, int64_t count);

} // namespace tarvo::VIPMsg
