#pragma once
// The plan for appending new card files to an earlier backup, or for finishing an interrupted
// one, and the plan of the copy that carries it out.

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

#include "copy/Manifest.h"
#include "copy/Plan.h"
#include "copy/Scanner.h"

namespace tarvo {

struct AppendPlan {
    QString source;                 // the card, absolute and standardised
    QStringList cardPaths;          // the earlier backup's card folder on each destination
    QStringList destRoots;          // each card folder's grandparent
    QString date;                   // the shared date folder name
    QString cardName;               // the shared card folder name
    int generation = 1;             // the generation this job writes
    SourceScan fullScan;            // the scan of the whole card
    QList<SourceFile> newFiles;     // the card files this job copies, in scan order
    QStringList newDirs;            // folders holding a new file, ancestors included, sorted
    int unverifiedEarlier = 0;
    QStringList hashAlgorithms{QStringLiteral("xxh64")};
    std::optional<QString> project;
    bool resuming = false;
    int later = 0;
    // The four resume lists: all present (one entry per new file) or all absent.
    std::optional<QList<QList<bool>>> write;
    std::optional<QList<std::optional<ManifestRecord>>> known;
    std::optional<QList<bool>> hashOnly;
    std::optional<QList<std::optional<PartCheckpoint>>> resume;
    QMap<QString, QString> keptProxies; // lower-cased clip path → relative proxy path

    // The plan of the copy that appends the new files (or finishes the interrupted backup): only
    // the new files and their folders, into the earlier card folders.
    TarvoPlan copyPlan() const;
};

} // namespace tarvo
