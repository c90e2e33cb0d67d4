#include "records/IgnorePatterns.h"

#include <QRegularExpression>

#include <optional>

namespace tarvo::IgnorePatterns {

namespace {

const QString regexSpecial = QStringLiteral("\\^$.|?*+()[]{}");

void appendLiteral(QString& out, QChar c)
{
    // Surrogate halves of one character are copied as they are; they are no expression syntax.
    if (regexSpecial.contains(c)) out += u'\\';
    out += c;
}

// The set "[…]" that begins at `open`, as a class that never matches "/"; the index after its
// closing "]" is left in `end`. Nothing when it is not closed: then "[" stands for itself.
std::optional<QString> characterClass(const QString& pattern, qsizetype open, qsizetype& end)
{
    qsizetype i = open + 1;
    const qsizetype n = pattern.size();
    bool negated = false;
    if (i < n && (pattern.at(i) == u'!' || pattern.at(i) == u'^')) {
        negated = true;
        ++i;
    }
    QString members;
    bool first = true;
    for (; i < n; ++i) {
        QChar c = pattern.at(i);
        if (c == u']' && !first) break;
        first = false;
        if (c == u'\\' && i + 1 < n) c = pattern.at(++i);
        else if (c == u'-' && !members.isEmpty() && i + 1 < n && pattern.at(i + 1) != u']') {
            members += u'-';
            continue;
        }
        if (c == u'/') continue;
        if (!c.isLetterOrNumber()) members += u'\\';
        members += c;
    }
    if (i >= n) return std::nullopt;
    end = i + 1;
    if (negated) return QStringLiteral("[^/") + members + u']';
    if (members.isEmpty()) return QStringLiteral("(?!)");
    return u'[' + members + u']';
}

QRegularExpression compiled(const QString& expression)
{
    return QRegularExpression(expression, QRegularExpression::CaseInsensitiveOption);
}

bool matchesWhole(const QRegularExpression& re, const QString& text)
{
    return re.isValid() && re.match(text).hasMatch();
}

bool unrepresentableInXml(QChar c)
{
    const char16_t u = c.unicode();
    return (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0xFFFE || u == 0xFFFF;
}

} // namespace

QString wildcard(const QString& pattern)
{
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
        } else if (c == u'\\' && i + 1 < n) {
            appendLiteral(out, pattern.at(i + 1));
            i += 2;
        } else if (c == u'[') {
            qsizetype end = i + 1;
            if (const auto set = characterClass(pattern, i, end)) {
                out += *set;
                i = end;
            } else {
                appendLiteral(out, c);
                i += 1;
            }
        } else {
            appendLiteral(out, c);
            i += 1;
        }
    }
    return out;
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
        if (p.isEmpty()) continue;
        if (!p.contains(u'/')) {
            // One expression per pattern, tried on every name of the path.
            const QRegularExpression expression = compiled(u'^' + wildcard(p) + u'$');
            const qsizetype count = foldersOnly ? components.size() - 1 : components.size();
            for (qsizetype i = 0; i < count; ++i) {
                if (matchesWhole(expression, components.at(i))) return true;
            }
        } else {
            if (p.startsWith(u'/')) p.remove(0, 1);
            const QString expression = u'^' + wildcard(p)
                + (foldersOnly ? QStringLiteral("/.*") : QStringLiteral("(/.*)?")) + u'$';
            if (matchesWhole(compiled(expression), relativePath)) return true;
        }
    }
    return false;
}

QString exactPattern(const QString& relativePath)
{
    QString path = relativePath;
    while (path.endsWith(u'/')) path.chop(1);
    while (path.startsWith(u'/')) path.remove(0, 1);
    // White space at the end would be trimmed away by every reader; a backslash keeps it.
    qsizetype tail = path.size();
    while (tail > 0 && path.at(tail - 1).isSpace() && !unrepresentableInXml(path.at(tail - 1))) --tail;
    QString out = QStringLiteral("/");
    for (qsizetype i = 0; i < path.size(); ++i) {
        const QChar c = path.at(i);
        if (unrepresentableInXml(c)) {
            out += u'?';
            continue;
        }
        if (c == u'*' || c == u'?' || c == u'[' || c == u'\\' || i >= tail) out += u'\\';
        out += c;
    }
    return out;
}

QString trimmed(const QString& text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && text.at(begin).isSpace()) ++begin;
    while (end > begin && text.at(end - 1).isSpace()) {
        // A blank after a backslash belongs to the pattern, unless that backslash is itself escaped.
        qsizetype slashes = 0;
        while (end - 2 - slashes >= begin && text.at(end - 2 - slashes) == u'\\') ++slashes;
        if (slashes % 2 == 1) break;
        --end;
    }
    return text.mid(begin, end - begin);
}

} // namespace tarvo::IgnorePatterns
