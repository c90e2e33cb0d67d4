/*
 * Works on path strings by their slashes; the parent and last-component lookups first strip
 * trailing slashes, so the last slash left is the one in front of the final name.
 */
#include "platform/PathText.h"

#include <QDir>

namespace tarvo {

QString trimmingTrailingSlash(const QString& text)
{
    QString s = text;
    while (s.size() >= 2 && s.endsWith(QLatin1Char('/'))) s.chop(1);
    return s;
}

QString parentFolder(const QString& path)
{
    const QString p = trimmingTrailingSlash(path);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return QStringLiteral(".");
    if (slash == 0) return QStringLiteral("/");
    return p.left(slash);
}

QString lastComponent(const QString& path)
{
    const QString p = trimmingTrailingSlash(path);
    if (p == QLatin1String("/")) return p;
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole text.
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

QString pathAlone(const QString& path)
{
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

} // namespace tarvo
