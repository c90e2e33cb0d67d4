#include "records/ProxyLayout.h"

#include "records/CardRecord.h"

namespace tarvo::ProxyLayout {

ProxyTree detect(const QList<ClipEntry>& entries)
{
    QList<ProxyPaths::Placed> placed;
    placed.reserve(entries.size());
    for (const ClipEntry& e : entries) placed.append({e.clip.path, e.proxyPath});
    return ProxyPaths::detect(placed);
}

ProxyTree of(const QStringList& cardFolders)
{
    QList<ClipEntry> entries;
    for (const QString& folder : cardFolders) entries += CardRecord::load(folder).clips;
    return detect(entries);
}

} // namespace tarvo::ProxyLayout
