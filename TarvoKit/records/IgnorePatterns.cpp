#include "records/IgnorePatterns.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <map>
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
    return QRegularExpression(expression);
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

Matcher::Matcher(const QStringList& patterns)
{
    rules_.reserve(size_t(patterns.size()));
    for (QString p : patterns) {
        // A comment, as every gitignore reader takes it.
        if (p.startsWith(u'#')) continue;
        Rule rule;
        if (p.startsWith(u'!')) {
            rule.takesBack = true;
            p.remove(0, 1);
        }
        if (p.endsWith(u'/')) {
            rule.foldersOnly = true;
            p.chop(1);
        }
        if (p.isEmpty()) continue;
        if (!p.contains(u'/')) {
            rule.eachName = true;
            rule.expression = compiled(u'^' + wildcard(p) + u'$');
        } else {
            if (p.startsWith(u'/')) p.remove(0, 1);
            rule.expression = compiled(u'^' + wildcard(p)
                                       + (rule.foldersOnly ? QStringLiteral("/.*") : QStringLiteral("(/.*)?")) + u'$');
        }
        if (!rule.expression.isValid()) continue;
        rules_.push_back(std::move(rule));
    }
}

std::optional<bool> Matcher::decision(const QStringList& components, qsizetype depth) const
{
    const QString path = QStringList(components.mid(0, depth)).join(u'/');
    for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
        const Rule& rule = *it;
        bool matches = false;
        if (rule.eachName) {
            const qsizetype count = rule.foldersOnly ? depth - 1 : depth;
            for (qsizetype i = 0; i < count && !matches; ++i)
                matches = matchesWhole(rule.expression, components.at(i));
        } else {
            matches = matchesWhole(rule.expression, path);
        }
        if (matches) return !rule.takesBack;
    }
    return std::nullopt;
}

std::optional<bool> Matcher::decides(const QString& relativePath) const
{
    const QStringList components = relativePath.split(u'/', Qt::SkipEmptyParts);
    if (components.isEmpty()) return std::nullopt;
    return decision(components, components.size());
}

bool Matcher::ignored(const QString& relativePath) const
{
    // As a walk down from the card folder sees it: a folder that is left out is never entered, so
    // nothing in it can be taken back in; each folder on the way and the path itself are judged by
    // the last rule that matches them.
    const QStringList components = relativePath.split(u'/', Qt::SkipEmptyParts);
    for (qsizetype depth = 1; depth <= components.size(); ++depth) {
        if (decision(components, depth).value_or(false)) return true;
    }
    return false;
}

bool ignored(const QString& relativePath, const QStringList& patterns)
{
    return Matcher(patterns).ignored(relativePath);
}

QString exactPattern(const QString& relativePath)
{
    QString path = relativePath;
    while (path.endsWith(u'/')) path.chop(1);
    while (path.startsWith(u'/')) path.remove(0, 1);
    // White space at the end would be trimmed away by every reader; inside "[…]" it stays.
    qsizetype tail = path.size();
    while (tail > 0 && path.at(tail - 1).isSpace() && !unrepresentableInXml(path.at(tail - 1))) --tail;
    QString out = QStringLiteral("**/");
    for (qsizetype i = 0; i < path.size(); ++i) {
        const QChar c = path.at(i);
        if (unrepresentableInXml(c)) {
            out += u'?';
        } else if (i >= tail) {
            out += u'[';
            out += c;
            out += u']';
        } else {
            if (c == u'*' || c == u'?' || c == u'[' || c == u'\\') out += u'\\';
            out += c;
        }
    }
    return out;
}

std::optional<QString> exactPath(const QString& pattern)
{
    QString body;
    if (pattern.startsWith(QStringLiteral("**/"))) body = pattern.mid(3);
    else if (pattern.startsWith(u'/')) body = pattern.mid(1);
    else return std::nullopt;
    QString path;
    const qsizetype n = body.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = body.at(i);
        if (c == u'\\' && i + 1 < n) {
            path += body.at(++i);
        } else if (c == u'[' && i + 2 < n && body.at(i + 2) == u']' && body.at(i + 1).isSpace()) {
            path += body.at(i + 1);
            i += 2;
        } else if (c == u'*' || c == u'?' || c == u'[' || c == u'\\') {
            return std::nullopt;
        } else {
            path += c;
        }
    }
    if (path.isEmpty() || path.startsWith(u'/') || path.endsWith(u'/') || path.contains(QStringLiteral("//")))
        return std::nullopt;
    return path;
}

namespace {

QString withoutOuterSlashes(QString path)
{
    while (path.endsWith(u'/')) path.chop(1);
    while (path.startsWith(u'/')) path.remove(0, 1);
    return path;
}

// The patterns written so far beyond the kept ones, each an exact path that matches at any depth:
// path → (its place in the list, whether it leaves out or takes back in).
struct Written {
    QHash<QString, std::pair<int, bool>> byPath;
    int count = 0;

    // What the last of them that covers the path says; nothing when none does. An exact pattern
    // covers a path when the path, or a folder it lies in, ends with the pattern's names.
    std::optional<bool> leavesOut(const QStringList& names) const
    {
        int best = -1;
        bool out = false;
        for (qsizetype end = 1; end <= names.size(); ++end) {
            for (qsizetype begin = 0; begin < end; ++begin) {
                const auto it = byPath.constFind(names.mid(begin, end - begin).join(u'/'));
                if (it != byPath.constEnd() && it->first > best) {
                    best = it->first;
                    out = it->second;
                }
            }
        }
        if (best < 0) return std::nullopt;
        return out;
    }
};

} // namespace

QStringList leavingOut(const QStringList& kept, const QStringList& leftOut, const QStringList& cardPaths)
{
    const Matcher keptMatcher(kept);

    // Every entry to leave out once, by depth.
    QSet<QString> leftKeys;
    std::map<qsizetype, QStringList> leftByDepth;
    for (const QString& entry : leftOut) {
        const QString path = withoutOuterSlashes(entry);
        if (path.isEmpty() || leftKeys.contains(path)) continue;
        leftKeys.insert(path);
        leftByDepth[path.count(u'/') + 1].append(path);
    }

    // Every path of the card (files, their folders, and the folders of the entries left out) that
    // must stay in: not an entry left out nor inside one, and not left out by the kept patterns.
    QSet<QString> seen;
    std::map<qsizetype, QStringList> cardByDepth;
    auto addPathAndFolders = [&](const QString& entry, bool includeSelf) {
        const QStringList names = withoutOuterSlashes(entry).split(u'/', Qt::SkipEmptyParts);
        QString path;
        bool inside = false;
        for (qsizetype i = 0; i < names.size(); ++i) {
            if (i > 0) path += u'/';
            path += names.at(i);
            inside = inside || leftKeys.contains(path);
            if (inside) return;
            if (i + 1 == names.size() && !includeSelf) return;
            if (seen.contains(path)) continue;
            seen.insert(path);
            if (!keptMatcher.ignored(path)) cardByDepth[i + 1].append(path);
        }
    };
    for (const QString& p : cardPaths) addPathAndFolders(p, true);
    for (const QString& p : leftOut) addPathAndFolders(p, false);

    QStringList out;
    Written written;
    // As the matcher judges the list written: the kept patterns come last, so the last of them that
    // matches a folder on the way or the path decides, else the last written one; left out when
    // the path or a folder on its way is.
    auto leavesOut = [&](const QString& path) {
        const QStringList names = path.split(u'/');
        for (qsizetype depth = 1; depth <= names.size(); ++depth) {
            const QStringList upTo = names.mid(0, depth);
            auto decided = keptMatcher.decides(upTo.join(u'/'));
            if (!decided) decided = written.leavesOut(upTo);
            if (decided.value_or(false)) return true;
        }
        return false;
    };
    auto add = [&](const QString& path, bool leaveOut) {
        written.byPath.insert(path, {written.count++, leaveOut});
        out.append(leaveOut ? exactPattern(path) : u'!' + exactPattern(path));
    };
    qsizetype deepest = 0;
    if (!leftByDepth.empty()) deepest = std::max(deepest, leftByDepth.rbegin()->first);
    if (!cardByDepth.empty()) deepest = std::max(deepest, cardByDepth.rbegin()->first);
    // A pattern of n names can only cover paths of n names or more, so once the patterns of a
    // depth are written, what they say of the paths of that depth is final. Within a depth the
    // order is the order given: none of them covers another path of its own depth.
    for (qsizetype depth = 1; depth <= deepest; ++depth) {
        if (auto it = leftByDepth.find(depth); it != leftByDepth.end()) {
            for (const QString& path : it->second)
                if (!leavesOut(path)) add(path, true);
        }
        if (auto it = cardByDepth.find(depth); it != cardByDepth.end()) {
            for (const QString& path : it->second)
                if (leavesOut(path)) add(path, false);
        }
    }
    // The kept patterns last: what they leave out (the system files, the history's own folder) stays
    // out also inside a folder taken back in.
    return out + kept;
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
