// A range-for keeps alive only the value its range expression names itself, never a temporary that
// value was reached through: in `for (const auto& f : job->report()->files)` the report the call
// returned is gone before the first step, and the loop walks a list that no longer exists. On a
// list shared with others (a report the job and its engine both hold) that is worse than reading
// freed memory: the loop's first begin() makes its own copy of the dead list and takes a
// reference away from the live owners, whose data is then freed while one of them still holds it
// and the heap breaks later, far from the loop. So the list of a range-for is never reached
// through `->`, `.value()` or `*` applied to what a call returned: the value is held in a local
// first.

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <optional>

namespace {

// The source with its comments and string literals blanked (line breaks kept, so that positions
// still give line numbers).
QString codeOnly(const QString& text)
{
    QString out = text;
    enum { code, line, block, string, character } state = code;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out[i];
        const QChar next = i + 1 < out.size() ? out[i + 1] : QChar();
        switch (state) {
        case code:
            if (c == '/' && next == '/') state = line;
            else if (c == '/' && next == '*') state = block;
            else if (c == '"') state = string;
            else if (c == '\'' && !(i > 0 && out[i - 1].isLetterOrNumber())) state = character; // not 1'000
            else continue;
            if (state == line || state == block) out[i] = ' ';
            continue;
        case line:
            if (c == '\n') state = code;
            else out[i] = ' ';
            continue;
        case block:
            if (c == '*' && next == '/') {
                out[i] = out[i + 1] = ' ';
                ++i;
                state = code;
            } else if (c != '\n') {
                out[i] = ' ';
            }
            continue;
        case string:
        case character:
            if (c == '\\') {
                out[i] = ' ';
                if (i + 1 < out.size() && out[i + 1] != '\n') out[++i] = ' ';
            } else if ((state == string && c == '"') || (state == character && c == '\'')) {
                state = code;
            } else if (c != '\n') {
                out[i] = ' ';
            }
            continue;
        }
    }
    return out;
}

// The range expression of the range-for whose parenthesis opens at `open`, or none for a plain
// for loop.
std::optional<QString> rangeOf(const QString& code, qsizetype open, qsizetype* close)
{
    int depth = 0;
    qsizetype colon = -1;
    for (qsizetype i = open; i < code.size(); ++i) {
        const QChar c = code[i];
        if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            if (--depth == 0) {
                *close = i;
                if (colon < 0) return std::nullopt;
                return code.mid(colon + 1, i - colon - 1);
            }
        } else if (depth == 1 && c == ';') {
            return std::nullopt;
        } else if (depth == 1 && c == ':' && colon < 0) {
            const bool scope = (i + 1 < code.size() && code[i + 1] == ':') || (i > 0 && code[i - 1] == ':');
            if (!scope) colon = i;
        }
    }
    return std::nullopt;
}

// The expression with what stands inside its parentheses and brackets left out: only its own
// chain of calls and members counts (a call's result used as an argument is kept alive by it).
QString outerChain(const QString& expression)
{
    QString out;
    int depth = 0;
    for (const QChar c : expression) {
        if (c == ')' || c == ']') --depth;
        if (depth == 0) out += c;
        if (c == '(' || c == '[') ++depth;
    }
    return out;
}

// "file:line: loop" for every range-for under the folder whose list is reached through what a
// call returned.
QStringList danglingLoops(const QString& folder)
{
    static const QRegularExpression loop(QStringLiteral("\\bfor\\s*\\("));
    // A call's result, then `->`, `.value()` or (the whole range) `*` in front of it.
    static const QRegularExpression throughCall(
        QStringLiteral("\\)\\s*->|\\)\\s*\\.\\s*value\\s*\\(\\s*\\)|^\\s*\\*[^()]*\\("));
    QStringList found;
    QDirIterator it(folder, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            found << path + QStringLiteral(": unreadable");
            continue;
        }
        const QString code = codeOnly(QString::fromUtf8(f.readAll()));
        for (auto m = loop.globalMatch(code); m.hasNext();) {
            const auto match = m.next();
            qsizetype close = -1;
            const std::optional<QString> range = rangeOf(code, match.capturedEnd() - 1, &close);
            if (!range || !throughCall.match(outerChain(*range)).hasMatch()) continue;
            const int line = int(code.left(match.capturedStart()).count(QLatin1Char('\n'))) + 1;
            found << QStringLiteral("%1:%2: for (…:%3)")
                         .arg(path.mid(folder.size() + 1))
                         .arg(line)
                         .arg(range->simplified().prepend(QLatin1Char(' ')));
        }
    }
    found.sort();
    return found;
}

} // namespace

TEST(RangeLoops, TheRulesScannerFindsAListReachedThroughACallsResult)
{
    const QString dir = QDir::tempPath() + QStringLiteral("/rangeloops-%1").arg(QCoreApplication::applicationPid());
    ASSERT_TRUE(QDir().mkpath(dir));
    QFile f(dir + QStringLiteral("/sample.cpp"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("void a() {\n"
            "  for (const auto& f : finish->report()->files) use(f);\n"        // 2: flagged
            "  for (const auto& f : job.report().value().files) use(f);\n"     // 3: flagged
            "  for (const auto& f : *job.entries()) use(f);\n"                 // 4: flagged
            "  for (const auto& f :\n     held->report()\n     ->files) {}\n"  // 5: flagged
            "  const auto report = finish->report();\n"
            "  for (const auto& f : report->files) use(f);\n"                  // held: fine
            "  for (const auto& f : Scanner::scan(card).files) use(f);\n"      // member of a temporary: kept alive
            "  for (auto* i : shown(w.window()->content(), 2)) use(i);\n"     // an argument: kept alive
            "  for (int i = 0; i < list()->size(); ++i) use(i);\n"             // not a range-for
            "  // for (const auto& f : finish->report()->files)\n"             // a comment
            "  log(\"for (x : a()->b)\");\n"                                   // a string
            "  std::map<int, int> m; for (auto& [k, v] : m) use(k);\n"
            "}\n");
    f.close();
    const QStringList found = danglingLoops(dir);
    QDir(dir).removeRecursively();
    ASSERT_EQ(found.size(), 4) << found.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(found[0].startsWith(QStringLiteral("sample.cpp:2:"))) << found[0].toStdString();
    EXPECT_TRUE(found[1].startsWith(QStringLiteral("sample.cpp:3:"))) << found[1].toStdString();
    EXPECT_TRUE(found[2].startsWith(QStringLiteral("sample.cpp:4:"))) << found[2].toStdString();
    EXPECT_TRUE(found[3].startsWith(QStringLiteral("sample.cpp:5:"))) << found[3].toStdString();
}

TEST(RangeLoops, NoLoopWalksAListReachedThroughACallsResult)
{
    for (const char* sub : {"TarvoKit", "TarvoApp", "tests", "bench"}) {
        const QString folder = QStringLiteral(KESTRIX_SOURCE_DIR "/") + QLatin1String(sub);
        if (!QFile::exists(folder)) continue;
        const QStringList loops = danglingLoops(folder);
        EXPECT_TRUE(loops.isEmpty()) << sub << ": hold the value in a local before the loop:\n"
                                     << loops.join(QLatin1Char('\n')).toStdString();
    }
}
