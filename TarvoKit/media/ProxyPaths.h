#pragma once
// Where inside a card folder's proxy folder the proxy of a clip goes, and under which name: the
// clip's own folder (mirror) or the proxy folder itself (flat), a clip name already used getting
// "_2", "_3" and so on.

#include "media/Clip.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <utility>

namespace tarvo {

enum class ProxyTree { mirror, flat };

namespace ProxyPaths {

// The clip's folder relative to the card: its path without its last component; "" at the top.
QString folder(const Clip& clip);
// "_PROXY/<folder>/<name>.mov", or "_PROXY/<name>.mov" for an empty folder.
QString relative(const QString& folder, const QString& name);
// The proxy's relative path and its file name without extension. `used` holds lower-case keys
// "<folder>/<name>" (relative to the proxy folder, no extension); the picked key is added.
std::pair<QString, QString> pick(const Clip& clip, ProxyTree tree, QSet<QString>& used);
// The keys of the .mov files already below the proxy folders of these card folders.
QSet<QString> existing(const QStringList& cardFolders);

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
