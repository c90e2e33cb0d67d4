#include "records/IgnorePatterns.h"

#include <QRegularExpression>

namespace tarvo {
namespace IgnorePatterns {

QString wildcard(const QString& pattern)
{
    static const QString special = QStringLiteral("\\^$.|?*+()[]{}");
    QString out;
    const qsizetype n = pattern.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = pattern.at(i);
        if (c == u'*') {
            if (i + 1 < n && pattern.at(i + 1) == u'*') {
                if (i + 2 < n && pattern.at(i + 2) == u'/') {
                    out += QStringLiteral("(.*/)?");
                    i += 3;
                } else {
                    out += QStringLiteral(".*");
                    i += 2;
                }
            } else {
                out += QStringLiteral("[^/]*");
                i += 1;
            }
        } else if (c == u'?') {
            out += QStringLiteral("[^/]");
            i += 1;
        } else {
            // Every other character stands for itself: regular-expression characters get a
            // backslash, the rest (surrogate halves of one character included) is copied.
            if (special.contains(c))
                out += u'\\';
            out += c;
            i += 1;
        }
    }
    return out;
}

static QRegularExpression compiled(const QString& expression)
{
    return QRegularExpression(expression, QRegularExpression::CaseInsensitiveOption);
}

static bool matchesWhole(const QRegularExpression& re, const QString& text)
{
    return re.isValid() && re.match(text).hasMatch();
}

bool ignored(const QString& relativePath, const QStringList& patterns)
{
    const QStringList components = relativePath.split(u'/', Qt::SkipEmptyParts);
    for (QString p : patterns) {
        bool foldersOnly = false;
        if (p.endsWith(u'/')) {
            foldersOnly = true;
            p.chop(1);
        }
        if (p.isEmpty())
            continue;
        if (!p.contains(u'/')) {
            // One expression per pattern, tried on every name of the path.
            const QRegularExpression expression = compiled(QStringLiteral("^") + wildcard(p) + QStringLiteral("$"));
            const qsizetype count = foldersOnly ? components.size() - 1 : components.size();
            for (qsizetype i = 0; i < count; ++i) {
                if (matchesWhole(expression, components.at(i)))
                    return true;
            }
        } else {
            if (p.startsWith(u'/'))
                p.remove(0, 1);
            const QString expression = QStringLiteral("^") + wildcard(p)
                + (foldersOnly ? QStringLiteral("/.*") : QStringLiteral("(/.*)?"))
                + QStringLiteral("$");
            if (matchesWhole(compiled(expression), relativePath))
                return true;
        }
    }
    return false;
}

} // namespace IgnorePatterns
} // namespace tarvo
