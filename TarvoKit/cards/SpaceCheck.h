#pragma once
// Whether the destinations have room for a card, while the user sets it up: a fresh copy or an
// append turned into one space demand per destination (and one for an extra proxy folder), for
// the space planner to add up per volume and compare with the free space.

#include "cards/CardExaminer.h"
#include "cards/HistoryMatcher.h"
#include "copy/Space.h"
#include "media/ProxySettings.h"
#include "media/Tools.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace tarvo {

struct SpaceTarget {
    QString root;
    QString volume;   // demands on the same volume are added up under this key
    QString label;
    int64_t blockSize = 0;  // the block or cluster its file system gives files space in; 0 unknown
    bool operator==(const SpaceTarget&) const = default;
};

// A demand and the index of its destination (none for the extra proxy folder).
using TargetDemand = std::pair<VolumeDemand, std::optional<int>>;

namespace SpaceCheck {

QList<TargetDemand> forCard(const std::optional<CardInsight>& insight, std::optional<int64_t> usedOnVolume,
                            const ProxySettings& proxy, const ExternalTools& tools, const QList<SpaceTarget>& targets,
                            const std::optional<SpaceTarget>& folder);

// cardBytes: the card bytes each destination of the match's entry still takes (in the entry's
// order), as the job will count them when it checks the space (AppendPlanner's
// cardBytesPerDestination). Without it each destination is counted for the new files: right for
// an append, but a finish also writes what the interrupted run did not, which only that count knows.
QList<TargetDemand> forAppend(const HistoryMatch& match, const ProxySettings& proxy, const ExternalTools& tools,
                              const QList<SpaceTarget>& targets, const std::optional<SpaceTarget>& folder,
                              const std::optional<QList<int64_t>>& cardBytes = std::nullopt);

// What of a job's need is still to come in the given phase (its raw name: "waiting", "copying",
// "flushing", "verifying", "reporting", "analyzing", "proxies", "finishingVerification", "done",
// "failed", "cancelled").
SpaceNeed remaining(const SpaceNeed& need, const QString& phase, int64_t written);

} // namespace SpaceCheck
} // namespace tarvo
