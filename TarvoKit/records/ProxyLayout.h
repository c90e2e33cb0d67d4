#pragma once
// The proxy layout (mirror or flat) that earlier backups of a card used, read from their clip
// entries, so that appended proxies follow it.

#include "media/ProxyPaths.h"
#include "records/Report.h"

#include <QList>
#include <QStringList>

namespace tarvo::ProxyLayout {

// The layout of these clip entries' proxies (ProxyPaths::detect).
ProxyTree detect(const QList<ClipEntry>& entries);
// The layout of the earlier backups in these card folders: the clip entries of every folder's
// record, in folder order.
ProxyTree of(const QStringList& cardFolders);

} // namespace tarvo::ProxyLayout
