#pragma once
// The proxy layout (mirror or flat) that earlier backups of a card used, read from their clip
// entries, so that appended proxies follow it.

#include "foundation/DiskHandle.h"
#include "media/ProxyPaths.h"
#include "records/Report.h"

#include <QList>
#include <QStringList>

namespace tarvo::ProxyLayout {

// The layout of these clip entries' proxies (ProxyPaths::detect).
ProxyTree detect(const QList<ClipEntry>& entries);
// The layout of the earlier backups in the card folders of `disks` (each handle held at its card
// folder): the clip entries of every folder's record, in folder order, each read on its own disk.
// A disk that does not answer tells nothing (its job has given it up).
ProxyTree of(const QList<DiskHandle>& disks);

} // namespace tarvo::ProxyLayout
