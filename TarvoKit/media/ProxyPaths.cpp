/*
 * Chooses a proxy's path below the proxy folder so that no two proxies get one name on the disks
 * that hold them. The keys from existing can seed a ProxyNames; pick then tests candidates against
 * it and records the one it returns, so the same object has to serve every clip of a card. detect
 * reads the layout back from earlier pairs of clip and proxy paths.
 */
#include "media/ProxyPaths.h"

#include "foundation/HeldReads.h"
#include "foundation/Layout.h"
#include "platform/PathText.h"

#include <iterator>

namespace tarvo {

ProxyNames::ProxyNames(Folds folds) : folds_(std::move(folds)) {}

ProxyNames::ProxyNames(const QSet<QString>& keys, Folds folds) : folds_(std::move(folds))
{
    for (const QString& key : keys) take(key);
}

bool ProxyNames::disksFold(CaseFold kind) const
{
    // Asked at most once per object: the answer is kept, so later changes in the disks go
    // unnoticed.
    if (!asked_) asked_ = folds_ ? folds_() : QList<CaseFold>{CaseFold::unicode};
    return asked_->contains(kind);
}

bool ProxyNames::taken(const QString& key) const
{
    if (exact_.contains(key)) return true;
    // The set lookup comes first, so the disks are asked only once a folded key really collides.
    for (size_t k = 0; k < std::size(kinds); ++k)
        if (folded_[k].contains(CaseFolds::key(key, kinds[k])) && disksFold(kinds[k])) return true;
    return false;
}

void ProxyNames::take(const QString& key)
{
    exact_.insert(key);
    // Stored for every kind, since how the disks fold may not be known yet.
    for (size_t k = 0; k < std::size(kinds); ++k) folded_[k].insert(CaseFolds::key(key, kinds[k]));
}

namespace ProxyPaths {

QString folder(const Clip& clip)
{
    // Without the trim, "A/B/" would give "A/B" instead of "A".
    const QString path = trimmingTrailingSlash(clip.path);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

QString relative(const QString& folder, const QString& name)
{
    const QString base = Layout::proxyDirName + QLatin1Char('/');
    return folder.isEmpty() ? base + name + QStringLiteral(".mov")
                            : base + folder + QLatin1Char('/') + name + QStringLiteral(".mov");
}

std::pair<QString, QString> pick(const Clip& clip, ProxyTree tree, ProxyNames& used)
{
    const QString dir = tree == ProxyTree::flat ? QString() : folder(clip);
    for (int64_t n = 1;; ++n) {
        const QString candidate = n == 1 ? clip.name : clip.name + QStringLiteral("_") + QString::number(n);
        // With clips A/C1 and B/C1, mirror keeps C1 for both, while flat gives C1 and then C1_2.
        const QString key = dir.isEmpty() ? candidate : dir + QLatin1Char('/') + candidate;
        if (used.taken(key)) continue;
        used.take(key);
        return {relative(dir, candidate), candidate};
    }
}

QSet<QString> existing(const QList<DiskHandle>& disks, const QList<CardFolder>& folders)
{
    QSet<QString> keys;
    for (qsizetype d = 0; d < disks.size() && d < folders.size(); ++d) {
        // Caught per disk, so one failure loses only that disk's keys.
        try {
            keys += disks[d].read<QSet<QString>>([folder = folders[d]] {
                QSet<QString> here;
                for (const QString& rel : HeldReads::listFiles(folder, Layout::proxyDirName)) {
                    if (!rel.endsWith(QLatin1String(".mov"), Qt::CaseInsensitive)) continue;
                    // Cuts the four characters of the extension in either case, leaving the key
                    // form that pick builds.
                    here.insert(rel.left(rel.size() - 4));
                }
                return here;
            });
        } catch (const DiskUnanswered&) {
        } catch (const IOError&) {
            // A proxy folder that a link or another disk stands in place of holds no proxy of the
            // card's; none is written there either (the writes refuse it in words).
        }
    }
    return keys;
}

ProxyTree detect(const QList<Placed>& placed)
{
    const QString prefix = Layout::proxyDirName.toLower() + QLatin1Char('/');
    bool flat = false;
    for (const Placed& p : placed) {
        // A clip at the card's top has its proxy at the top in both layouts, so it tells nothing.
        if (!p.proxyPath || !trimmingTrailingSlash(p.clipPath).contains(QLatin1Char('/'))) continue;
        QString rest = *p.proxyPath;
        if (rest.toLower().startsWith(prefix)) rest = rest.mid(prefix.size());
        if (rest.contains(QLatin1Char('/'))) return ProxyTree::mirror;
        flat = true;
    }
    return flat ? ProxyTree::flat : ProxyTree::mirror;
}

} // namespace ProxyPaths

} // namespace tarvo
