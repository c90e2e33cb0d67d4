#pragma once
// Names of a card that are one name where letter case is ignored. A card's own file system
// (an ext4 folder, most cameras' cards read on Linux) may hold CLIPS/A.MOV beside CLIPS/a.mov; a
// destination whose file system ignores case (exFAT, FAT, a folder with case folding on) takes
// both for one file and cannot hold the two copies. The run asks such a disk, once, whether it
// folds case, only when the card holds such names.

#include "foundation/SourceScan.h"
#include "platform/CaseFold.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace tarvo::CaseNames {

// The first two names of the listing (a file's path, or a folder's on its way) that a disk
// folding as `fold` takes for one (CaseFolds::key), the first as the listing met it first; none
// when that disk keeps every two apart. Folders count too: CLIPS/A.MOV and clips/B.MOV would
// share one folder on such a disk, under one of the two names.
std::optional<std::pair<QString, QString>> firstPair(const QList<SourceFile>& files, const QStringList& dirs = {},
                                                     CaseFold fold = CaseFold::unicode);

} // namespace tarvo::CaseNames
