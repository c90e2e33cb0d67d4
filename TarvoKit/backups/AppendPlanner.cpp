#include "backups/AppendPlanner.h"

namespace tarvo {

TarvoPlan AppendPlan::copyPlan() const
{
    const AppendPlan& a = *this;
    SourceScan scan;
    scan.root = a.source;
    scan.files = a.newFiles;
    scan.dirs = a.newDirs;
    scan.skipped = a.fullScan.skipped;

    TarvoPlan plan(a.source, scan, a.date, a.cardName, a.destRoots);
    plan.mode = PlanMode::append;
    plan.generation = a.generation;
    plan.hashKinds = HashKinds::from(a.hashAlgorithms);
    plan.project = a.project;
    plan.notInBackup = a.later;
    plan.unverifiedEarlier = a.unverifiedEarlier;
    plan.fixedCardPaths = a.cardPaths;
    plan.resuming = a.resuming;
    plan.write = a.write;
    plan.known = a.known;
    plan.hashOnly = a.hashOnly;
    plan.resume = a.resume;
    plan.keptProxies = a.keptProxies;
    return plan;
}

} // namespace tarvo
