#pragma once
// Where inside a card folder's proxy folder the proxy of a clip goes, and under which name: the
// clip's own folder (mirror) or the proxy folder itself (flat), a clip name already used getting
// "_2", "_3" and so on. A name is used when the disks that hold the proxies take it for one they
// hold already: the same name, or one they fold to the same (CaseFolds::key).

#include "foundation/CardFolder.h"
#include "foundation/DiskHandle.h"
#include "media/Clip.h"
#include "platform/CaseFold.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace tarvo {

enum class ProxyTree { mirror, flat };

// The proxy names taken below a card's proxy folders: keys "<folder>/<name>" (relative to the
// proxy folder, no extension) as the disks hold them. Two keys are one name when they are equal,
// or when a disk that holds the proxies folds them to one. How the disks fold is asked (`folds`)
// only when two keys differ and some kind of disk would take them for one; without `folds`, every
// disk counts as folding the widest way (CaseFold::unicode).
class ProxyNames {
public:
    using Folds = std::function<QList<CaseFold>()>;
    explicit ProxyNames(Folds folds = {});
    ProxyNames(const QSet<QString>& keys, Folds folds);
    // Whether the key is one name with a key taken already, on one of the disks.
    bool taken(const QString& key) const;
    void take(const QString& key);

private:
    // The kinds of disk that join two names, each its own way (none holds all of another's).
    static constexpr CaseFold kinds[] = {CaseFold::ascii, CaseFold::exfat, CaseFold::unicode};
    bool disksFold(CaseFold kind) const;

    Folds folds_;
    mutable std::optional<QList<CaseFold>> asked_;
    QSet<QString> exact_;
    QSet<QString> folded_[3]; // per kind, the keys as that kind folds them
};

namespace ProxyPaths {

// The clip's folder relative to the card: its path without its last component; "" at the top.
QString folder(const Clip& clip);
// "_PROXY/<folder>/<name>.mov", or "_PROXY/<name>.mov" for an empty folder.
QString relative(const QString& folder, const QString& name);
// The proxy's relative path and its file name without extension: the clip's name, or the first
// of "<name>_2", "<name>_3", ... that `used` does not hold; the picked key is taken.
std::pair<QString, QString> pick(const Clip& clip, ProxyTree tree, ProxyNames& used);
// The keys of the .mov files already below the proxy folders of the card folders `folders`, as
// named there: folders[d] listed through the folder held, on its disk `disks[d]` (no link below
// it followed, no other mount entered; a link of such a name takes its name all the same). A disk
// that does not answer adds none: its job has given it up, and it takes no proxy; nor does a
// proxy folder that is a link or on another disk.
QSet<QString> existing(const QList<DiskHandle>& disks, const QList<CardFolder>& folders);

// The layout of earlier proxies, from (clip path, proxy path) pairs: mirror as soon as one proxy
// of a clip in a folder sits in a sub-folder, flat when every telling one sits at the top, mirror
// when none tells.
struct Placed {
    QString clipPath;
    std::optional<QString> proxyPath;
};
ProxyTree detect(const QList<Placed>& placed);

} // namespace ProxyPaths

} // namespace tarvo
