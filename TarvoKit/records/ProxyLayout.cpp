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

ProxyTree of(const QList<DiskHandle>& disks)
{
    QList<ClipEntry> entries;
    for (const DiskHandle& disk : disks) {
        try {
            entries += disk.read<QList<ClipEntry>>([folder = disk.path()] { return CardRecord::load(folder).clips; });
        } catch (const DiskUnanswered&) {
        }
    }
    return detect(entries);
}

} // namespace tarvo::ProxyLayout
