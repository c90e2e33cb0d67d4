#include "records/ProxyLayout.h"

#include "foundation/CardFolder.h"
#include "records/CardRecord.h"

namespace tarvo::ProxyLayout {

ProxyTree detect(const QList<ClipEntry>& entries)
{
    QList<ProxyPaths::Placed> placed;
    placed.reserve(entries.size());
    for (const ClipEntry& e : entries) placed.append({e.clip.path, e.proxyPath});
    return ProxyPaths::detect(placed);
}

ProxyTree of(const QList<DiskHandle>& disks)
{
    QList<ClipEntry> entries;
    for (const DiskHandle& disk : disks) {
        try {
            entries += disk.read<QList<ClipEntry>>(
                [path = disk.path()] { return CardRecord::load(CardFolder::openCard(path)).clips; });
        } catch (const DiskUnanswered&) {
        } catch (const IOError&) {
            // A card folder that cannot be held (gone, a link or another disk in its place by now)
            // shows no proxies.
        }
    }
    return detect(entries);
}

} // namespace tarvo::ProxyLayout
