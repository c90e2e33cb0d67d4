// The folders of TarvoKit/ are layers: a file includes only its own folder and folders below it,
// in the order TarvoKit/LAYERS.md declares. These tests read that order and every source file.

#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>

namespace {

const QString kitDir = QStringLiteral(KESTRIX_SOURCE_DIR "/TarvoKit");

// The folders in the order of LAYERS.md, lowest first: the first line made of folder names
// joined by arrows.
QStringList declaredOrder(const QString& layersFile)
{
    QFile f(layersFile);
    if (!f.open(QIODevice::ReadOnly)) return {};
    static const QRegularExpression orderLine(QStringLiteral("^\\s*[a-z]+(\\s*\u2192\\s*[a-z]+)+\\s*$"));
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        if (!orderLine.match(line).hasMatch()) continue;
        QStringList names;
        for (const QString& part : line.split(QChar(0x2192))) names << part.trimmed();
        return names;
    }
    return {};
}

struct Include {
    QString file;      // relative to the kit folder
    QString folder;    // the file's own folder
    QString included;  // the included folder
    QString line;      // the include line as written
};

// Every `#include "folder/…"` of every .h and .cpp below the kit folder.
QList<Include> includes(const QString& root)
{
    static const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s*\"([^/\"]+)/[^\"]*\""));
    QList<Include> found;
    QDirIterator it(root, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        const QString folder = rel.section(QLatin1Char('/'), 0, 0);
        if (folder == rel) continue;   // a file at the top holds no layer
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << "cannot read " << path.toStdString();
            continue;
        }
        for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
            const auto m = include.match(line);
            if (m.hasMatch()) found.append({rel, folder, m.captured(1), line.trimmed()});
        }
    }
    return found;
}

// One text per include that reaches a folder above the file's own, or a folder the order does
// not know, or that comes from a folder the order does not know.
QStringList upwardIncludes(const QString& root, const QStringList& order)
{
    QStringList problems;
    for (const Include& inc : includes(root)) {
        const qsizetype own = order.indexOf(inc.folder);
        const qsizetype target = order.indexOf(inc.included);
        if (own < 0)
            problems << inc.file + QStringLiteral(": folder \"") + inc.folder + QStringLiteral("\" is not in LAYERS.md");
        else if (target < 0)
            problems << inc.file + QStringLiteral(": ") + inc.line + QStringLiteral(" names a folder not in LAYERS.md");
        else if (target > own)
            problems << inc.file + QStringLiteral(": ") + inc.line + QStringLiteral(" reaches up from ") + inc.folder
                            + QStringLiteral(" to ") + inc.included;
    }
    problems.sort();
    return problems;
}

// A cycle of the folder graph (folder → folders it includes) as "a → b → … → a", or empty.
QString folderCycle(const QList<Include>& all)
{
    QHash<QString, QSet<QString>> edges;
    for (const Include& inc : all)
        if (inc.folder != inc.included) edges[inc.folder].insert(inc.included);
    QHash<QString, int> state;   // 1 on the path, 2 done
    QStringList path;
    QString cycle;
    std::function<bool(const QString&)> visit = [&](const QString& node) {
        state[node] = 1;
        path << node;
        QStringList next(edges.value(node).begin(), edges.value(node).end());
        next.sort();
        for (const QString& n : next) {
            if (state.value(n) == 1) {
                cycle = path.mid(path.indexOf(n)).join(QStringLiteral(" \u2192 ")) + QStringLiteral(" \u2192 ") + n;
                return true;
            }
            if (state.value(n) == 0 && visit(n)) return true;
        }
        path.removeLast();
        state[node] = 2;
        return false;
    };
    QStringList nodes(edges.keyBegin(), edges.keyEnd());
    nodes.sort();
    for (const QString& n : nodes)
        if (state.value(n) == 0 && visit(n)) break;
    return cycle;
}

// A destination is reached only through a handle of its disk (foundation/DiskHandle.h): the door
// itself, and what it is made of, is included by the platform and by the handle alone, so code that
// forgets the handle and asks a door, or a path's door, does not compile.
QStringList doorReachedAroundItsHandle(const QStringList& roots)
{
    static const QRegularExpression doorHeader(
        QStringLiteral("^\\s*#\\s*include\\s*\"platform/(DiskDoor|DoorCall|DoorRegistry|DoorWalk|DoorPlaces|DoorSteps)\\.h\""));
    QStringList found;
    for (const QString& root : roots) {
        QDirIterator it(root, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString rel = QDir(QStringLiteral(KESTRIX_SOURCE_DIR)).relativeFilePath(path);
            if (rel.startsWith(QStringLiteral("TarvoKit/platform/")) || rel == QStringLiteral("TarvoKit/foundation/DiskHandle.cpp"))
                continue;
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly)) {
                found << rel + QStringLiteral(": unreadable");
                continue;
            }
            for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n')))
                if (doorHeader.match(line).hasMatch()) found << rel + QStringLiteral(": ") + line.trimmed();
        }
    }
    found.sort();
    return found;
}

// The files whose every call on a destination goes through the folder held open (CardFolder,
// through the forms of IO, HeldReads and the record readers that take one), inside a call of that
// disk's handle: the planners of an append and a Finish, the check of committed records, the job's
// reads before an append, the proxies, the verification and a report's disk facts, the copy's
// first look at each root, its writers and its read-back. They name no
// file of a destination by a path the kernel would walk again, where a link, another folder or
// another disk may stand by then.
const QStringList heldFolderFiles = {
    QStringLiteral("TarvoKit/backups/AppendPlanner.cpp"), QStringLiteral("TarvoKit/backups/CommittedRecords.cpp"),
    QStringLiteral("TarvoKit/backups/ResumePlanner.cpp"), QStringLiteral("TarvoKit/job/JobAppend.cpp"),
    QStringLiteral("TarvoKit/media/ProxyCopy.cpp"),       QStringLiteral("TarvoKit/media/ProxyPaths.cpp"),
    QStringLiteral("TarvoKit/records/ProxyLayout.cpp"),   QStringLiteral("TarvoKit/job/JobClips.cpp"),
    QStringLiteral("TarvoKit/verify/VerifySession.cpp"),  QStringLiteral("TarvoKit/verify/VerifyCommit.cpp"),
    QStringLiteral("TarvoKit/verify/VerifyInProxy.cpp"),  QStringLiteral("TarvoKit/copy/ReportBuilder.cpp"),
    QStringLiteral("TarvoKit/records/CardRecord.cpp"),    QStringLiteral("TarvoKit/records/MHL.cpp"),
    QStringLiteral("TarvoKit/records/HashLists.cpp"),     QStringLiteral("TarvoKit/records/ReportFiles.cpp"),
    QStringLiteral("TarvoKit/records/RecordFiles.cpp"),   QStringLiteral("TarvoKit/records/MHLXml.cpp"),
    QStringLiteral("TarvoKit/records/MHLReader.cpp"),     QStringLiteral("TarvoKit/copy/Manifest.cpp"),
    QStringLiteral("TarvoKit/backups/BackupVerifierRun.cpp"), QStringLiteral("TarvoKit/backups/VerifyReport.cpp"),
    QStringLiteral("TarvoKit/backups/VerifyJob.cpp"),     QStringLiteral("TarvoKit/backups/BackupFolders.cpp"),
    QStringLiteral("TarvoKit/job/Job.cpp"),
    QStringLiteral("TarvoKit/copy/Preflight.cpp"),       QStringLiteral("TarvoKit/copy/Engine.cpp"),
    QStringLiteral("TarvoKit/copy/DestWriter.cpp"),      QStringLiteral("TarvoKit/copy/ReadBack.cpp"),
    QStringLiteral("TarvoKit/verify/BlockReads.cpp"),    QStringLiteral("TarvoKit/verify/TapFile.cpp"),
    QStringLiteral("TarvoKit/job/JobPost.cpp"),           QStringLiteral("TarvoKit/reports/DayReport.cpp"),
    QStringLiteral("TarvoKit/cards/LaterFinding.cpp"),    QStringLiteral("TarvoKit/reports/SummaryLoad.cpp"),
};

// The text of a file without its comments and string literals, so that words about a call do not
// count as the call.
QString codeOnly(const QString& text)
{
    static const QRegularExpression noise(QStringLiteral("//[^\n]*|/\\*.*?\\*/|\"(?:\\\\.|[^\"\\\\\\n])*\""),
                                          QRegularExpression::DotMatchesEverythingOption);
    QString out = text;
    out.replace(noise, QStringLiteral("\"\""));
    return out;
}

// The argument `index` of the call whose "(" is at `open` (nested brackets kept whole).
QString argumentAt(const QString& code, qsizetype open, int index)
{
    int depth = 0;
    int at = 0;
    QString arg;
    for (qsizetype i = open + 1; i < code.size(); ++i) {
        const QChar c = code[i];
        if (c == u'(' || c == u'[' || c == u'{') ++depth;
        if (c == u')' || c == u']' || c == u'}') {
            if (depth == 0) break;
            --depth;
        }
        if (c == u',' && depth == 0) {
            if (at == index) break;
            ++at;
            arg.clear();
            continue;
        }
        if (at == index) arg += c;
    }
    return arg.trimmed();
}

// Each path-named kernel call in the code of one file, as "<file>:<line>: <call>". A record reader
// is asked with a card folder: an argument that is a name the file declares as a CardFolder (held,
// or behind std::optional and taken with "*"), or a CardFolder made in place.
QStringList pathCallsIn(const QString& rel, const QString& text)
{
    static const QRegularExpression kernelByPath(QStringLiteral(
        "\\bQFile\\b(?!::(encodeName|decodeName)\\b)|\\bQFileInfo\\b|\\bQDir\\b(?!::(cleanPath|current)\\b)(?!>)"
        "|\\b(QDirIterator|QSaveFile|QTemporaryFile|QStorageInfo)\\b"
        "|(?<![\\w.>])::(open|open64|stat|stat64|lstat|statx|statfs|opendir|access|readlink|mkdir|rmdir|unlink|rename"
        "|truncate|chmod|utimensat)\\s*\\("
        "|\\bFileCalls::(openFile|openForReading|openFolder|openDirect|openCopy|idOf|mountedIdOf|exists|existsNoFollow"
        "|syncFolder|syncParentFolder|syncFilesystem|caseFold|foldsCase|renameNoReplace|renameAfterExistsTest"
        "|renameReplacing|renameDurably)\\s*\\(|\\bRecordFiles::(isLink|refuseLink)\\s*\\("
        "|\\bIO::filesystemType\\s*\\(|\\bVolumeFacts::volumeSerialText\\s*\\("));
    // Reader → which argument names the card folder.
    static const QList<std::pair<QRegularExpression, int>> readers = {
        {QRegularExpression(QStringLiteral("\\bCardRecord::load\\s*\\(")), 0},
        {QRegularExpression(QStringLiteral("\\bManifestFile::read\\s*\\(")), 0},
        {QRegularExpression(QStringLiteral("\\bTarvoReport::read\\s*\\(")), 0},
        {QRegularExpression(QStringLiteral("\\bMHLReader::(read|readChain)\\s*\\(")), 0},
        {QRegularExpression(QStringLiteral("\\bRecordFiles::read\\s*\\(")), 0},
        {QRegularExpression(QStringLiteral("\\bIO::readRegularFile\\s*\\(")), 0},
        {QRegularExpression(QStringLiteral("\\bMHL::hasGeneration\\s*\\(")), 1},
        {QRegularExpression(QStringLiteral("\\bResumePlanner::(committed|unsettled)\\s*\\(")), 0},
    };
    const QString code = codeOnly(text);
    QSet<QString> folders;
    static const QRegularExpression declared(
        QStringLiteral("\\bCardFolder\\s*>*\\s*&?\\s*(\\w+)\\s*[;,)=({:]"));
    for (auto m = declared.globalMatch(code); m.hasNext();) {
        const auto d = m.next();
        folders.insert(d.captured(1));
    }
    const auto lineOf = [&code](qsizetype at) { return code.left(at).count(QLatin1Char('\n')) + 1; };
    QStringList found;
    static const QRegularExpression heldParameter(QStringLiteral("^const\\s+CardFolder\\s*&"));
    static const QRegularExpression folderValue(QStringLiteral("^\\*?(?:[\\w]+(?:\\.|->))*(\\w+)$"));
    // The card is no destination: the copy's looks at the card (its file system, a stat, an
    // open for reading it) asked of the card's own path (the run's source), or of one built on
    // it, name no destination.
    static const QRegularExpression cardsType(QStringLiteral("^IO::filesystemType\\s*\\($"));
    static const QRegularExpression cardLook(
        QStringLiteral("^(IO::filesystemType|::stat|FileCalls::openFile|FileCalls::openDirect)\\s*\\($"));
    static const QStringList cardPaths = {QStringLiteral("source"), QStringLiteral("sourcePath"),
                                          QStringLiteral("plan.source")};
    static const QRegularExpression encoded(QStringLiteral("^FileCalls::encode\\((.*)\\)\\.constData\\(\\)$"));
    const auto onTheCard = [](QString arg) {
        if (const auto e = encoded.match(arg); e.hasMatch()) arg = e.captured(1).trimmed();
        return cardPaths.contains(arg.section(QLatin1Char('+'), 0, 0).trimmed());
    };
    // The forms that take a descriptor as well as a path, asked of one held (".fd()", ".get()").
    static const QRegularExpression heldForm(QStringLiteral("^FileCalls::mountedIdOf\\s*\\($"));
    static const QRegularExpression descriptor(QStringLiteral("(\\.|->)(fd|get)\\(\\)$"));
    for (auto m = kernelByPath.globalMatch(code); m.hasNext();) {
        const auto call = m.next();
        const QString arg = call.captured().endsWith(QLatin1Char('(')) ? argumentAt(code, call.capturedEnd() - 1, 0)
                                                                       : QString();
        if (cardLook.match(call.captured()).hasMatch() && onTheCard(arg)) continue;
        if (cardsType.match(call.captured()).hasMatch()) {
            // Asked of a folder held: no destination named by a path.
            const auto name = folderValue.match(arg);
            if (name.hasMatch() && folders.contains(name.captured(1))) continue;
        }
        if (heldForm.match(call.captured()).hasMatch() && descriptor.match(arg).hasMatch()) continue;
        found << rel + QLatin1Char(':') + QString::number(lineOf(call.capturedStart())) + QStringLiteral(": ") + call.captured();
    }
    for (const auto& [reader, index] : readers) {
        for (auto m = reader.globalMatch(code); m.hasNext();) {
            const auto call = m.next();
            const QString arg = argumentAt(code, call.capturedEnd() - 1, index);
            const auto name = folderValue.match(arg);
            // A reader asked with a folder held, or the definition of the form that takes one.
            if (arg.startsWith(QStringLiteral("CardFolder::")) || heldParameter.match(arg).hasMatch()
                || (name.hasMatch() && folders.contains(name.captured(1))))
                continue;
            found << rel + QLatin1Char(':') + QString::number(lineOf(call.capturedStart())) + QStringLiteral(": ") +
                         call.captured() + arg + QStringLiteral(")");
        }
    }
    return found;
}

} // namespace

TEST(Layers, ADestinationIsReachedOnlyThroughTheFolderHeld)
{
    QStringList found;
    for (const QString& rel : heldFolderFiles) {
        QFile f(QStringLiteral(KESTRIX_SOURCE_DIR "/") + rel);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << rel.toStdString();
        found += pathCallsIn(rel, QString::fromUtf8(f.readAll()));
    }
    EXPECT_TRUE(found.isEmpty()) << "call through the card folder held (foundation/CardFolder.h, foundation/HeldReads.h, "
                                    "the forms of IO and of the readers that take one) inside the disk's handle instead:\n"
                                 << found.join(QLatin1Char('\n')).toStdString();
}

// The check itself: each kind of path call is named, a reader asked with a folder held passes, and
// words in comments and texts do not count.
TEST(Layers, TheFolderCheckNamesEachPathCall)
{
    const QString text = QStringLiteral(
        "#include <QFileInfo>\n"
        "bool f(const CardFolder& held, const QString& cardPath, std::optional<CardFolder> maybe)\n"
        "{\n"
        "    // QFileInfo::exists(cardPath) in words is no call\n"
        "    const QString t = \"QDir(cardPath)\";\n"
        "    const QString c = QDir::cleanPath(cardPath);\n"
        "    CardRecord::load(held, std::nullopt);\n"
        "    ManifestFile::read(*maybe);\n"
        "    TarvoReport::read(CardFolder::openCard(cardPath), name);\n"
        "    CardRecord::load(cardPath);\n"
        "    MHL::hasGeneration(report, held.path());\n"
        "    struct stat st; ::lstat(p, &st); ::fstatat(fd, n, &st, 0);\n"
        "    return QDir(cardPath).exists() && FileCalls::exists(cardPath);\n"
        "}\n"
        "CardRecord CardRecord::load(const CardFolder& folder, std::optional<int> max) { return {}; }\n"
        "CardRecord CardRecord::load(const QString& cardPath, std::optional<int> max) { return {}; }\n"
        "bool g() { return ::stat(FileCalls::encode(source + '/' + name).constData(), &st) && FileCalls::mountedIdOf(held.fd()); }\n"
        "bool h() { return ::stat(FileCalls::encode(sourceRoot).constData(), &st) || FileCalls::mountedIdOf(root); }\n");
    const QStringList found = pathCallsIn(QStringLiteral("x.cpp"), text);
    EXPECT_EQ(found, (QStringList{QStringLiteral("x.cpp:1: QFileInfo"), QStringLiteral("x.cpp:12: ::lstat("),
                                  QStringLiteral("x.cpp:13: QDir"), QStringLiteral("x.cpp:13: FileCalls::exists("),
                                  QStringLiteral("x.cpp:18: ::stat("), QStringLiteral("x.cpp:18: FileCalls::mountedIdOf("),
                                  QStringLiteral("x.cpp:10: CardRecord::load(cardPath)"),
                                  QStringLiteral("x.cpp:16: CardRecord::load(const QString& cardPath)"),
                                  QStringLiteral("x.cpp:11: MHL::hasGeneration(held.path())")}))
        << found.join(QLatin1Char('\n')).toStdString();
}

TEST(Layers, OrderIsDeclaredAndNamesEveryFolder)
{
    const QStringList order = declaredOrder(kitDir + QStringLiteral("/LAYERS.md"));
    ASSERT_GE(order.size(), 2) << "no order line (names joined by \u2192) in TarvoKit/LAYERS.md";
    EXPECT_EQ(QSet<QString>(order.begin(), order.end()).size(), order.size()) << "a folder is named twice";
    for (const QString& folder : QDir(kitDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        EXPECT_TRUE(order.contains(folder)) << "TarvoKit/" << folder.toStdString() << " has no place in LAYERS.md";
}

TEST(Layers, NoFileIncludesAFolderAboveItsOwn)
{
    const QStringList order = declaredOrder(kitDir + QStringLiteral("/LAYERS.md"));
    ASSERT_FALSE(order.isEmpty());
    const QStringList problems = upwardIncludes(kitDir, order);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

TEST(Layers, FolderGraphHasNoCycle)
{
    const QString cycle = folderCycle(includes(kitDir));
    EXPECT_TRUE(cycle.isEmpty()) << "folders include each other: " << cycle.toStdString();
}

TEST(Layers, OnlyADisksHandleReachesItsDoor)
{
    const QStringList found =
        doorReachedAroundItsHandle({kitDir, QStringLiteral(KESTRIX_SOURCE_DIR "/TarvoApp")});
    EXPECT_TRUE(found.isEmpty()) << "reach the disk through DiskHandle (foundation/DiskHandle.h) instead:\n"
                                 << found.join(QLatin1Char('\n')).toStdString();
}

// The check itself: each kind of call by a path is named with its file and line; the same calls
// through a held folder, and the words of a comment, are not.
TEST(Layers, TheHeldFolderCheckNamesEachCallByAPath)
{
    // Each line with the call the check names in it.
    const QList<std::pair<QString, QString>> byPath = {
        {QStringLiteral("bool there = QFileInfo::exists(path);"), QStringLiteral("QFileInfo")},
        {QStringLiteral("QDirIterator it(root);"), QStringLiteral("QDirIterator")},
        {QStringLiteral("int fd = ::open(name, O_RDONLY);"), QStringLiteral("::open(")},
        {QStringLiteral("if (::stat(p.constData(), &st) != 0) return;"), QStringLiteral("::stat(")},
        {QStringLiteral("int in = FileCalls::openForReading(source);"), QStringLiteral("FileCalls::openForReading(")},
        {QStringLiteral("if (FileCalls::existsNoFollow(target)) continue;"), QStringLiteral("FileCalls::existsNoFollow(")},
        {QStringLiteral("auto fold = FileCalls::caseFold(date);"), QStringLiteral("FileCalls::caseFold(")},
        {QStringLiteral("QString type = IO::filesystemType(root);"), QStringLiteral("IO::filesystemType(")},
        {QStringLiteral("auto serial = VolumeFacts::volumeSerialText(cardPath);"),
         QStringLiteral("VolumeFacts::volumeSerialText(")},
        {QStringLiteral("QStorageInfo info(root);"), QStringLiteral("QStorageInfo")},
        {QStringLiteral("::unlink(p);"), QStringLiteral("::unlink(")},
    };
    QString text = QStringLiteral("UniqueFd in = IO::openForReading(folder, rel); // not QFileInfo::exists(path)\n"
                                  "CardFolder::open(root, path); ::fstatat(at, name, &st, 0); FileCalls::caseFoldAt(fd);\n"
                                  "FileCalls::syncFolderAt(at); FileCalls::closeFile(fd); IO::filesystemType(source);\n");
    QStringList expected;
    for (int n = 0; n < byPath.size(); ++n) {
        text += byPath[n].first + QLatin1Char('\n');
        expected << QStringLiteral("A.cpp:%1: ").arg(n + 4) + byPath[n].second;
    }
    EXPECT_EQ(pathCallsIn(QStringLiteral("A.cpp"), text), expected);
}

// The check itself: a small tree with one include going up, one going down and a cycle.
TEST(Layers, TheCheckNamesTheFileAndTheInclude)
{
    tarvotest::TempDir tmp;
    tarvotest::writeFile(tmp.file("low/A.h"), "#pragma once\n#include \"high/B.h\"\n#include <QString>\n");
    tarvotest::writeFile(tmp.file("high/B.h"), "#pragma once\n#include \"low/A.h\"\n");
    tarvotest::writeFile(tmp.file("high/B.cpp"), "#include \"high/B.h\"\n  #  include \"low/C.h\"\n");
    const QStringList problems = upwardIncludes(tmp.path(), {QStringLiteral("low"), QStringLiteral("high")});
    EXPECT_EQ(problems, QStringList{QStringLiteral("low/A.h: #include \"high/B.h\" reaches up from low to high")});
    EXPECT_EQ(folderCycle(includes(tmp.path())), QStringLiteral("high \u2192 low \u2192 high"));

    const QStringList unknown = upwardIncludes(tmp.path(), {QStringLiteral("low")});
    EXPECT_TRUE(unknown.contains(QStringLiteral("high/B.h: folder \"high\" is not in LAYERS.md"))) << unknown.join('\n').toStdString();
    EXPECT_TRUE(unknown.contains(QStringLiteral("low/A.h: #include \"high/B.h\" names a folder not in LAYERS.md")));
}

// ---- The application above the engine.

namespace {

const QString appDir = QStringLiteral(KESTRIX_SOURCE_DIR "/TarvoApp");

// The folders of the application that hold C++, lowest first, from LAYERS.md's line
// "TarvoApp: a → b".
QStringList appOrder(const QString& layersFile)
{
    QFile f(layersFile);
    if (!f.open(QIODevice::ReadOnly)) return {};
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (!t.startsWith(QStringLiteral("TarvoApp:"))) continue;
        QStringList names;
        for (const QString& part : t.mid(9).split(QChar(0x2192))) names << part.trimmed();
        return names;
    }
    return {};
}

// Every file of a tree, relative to it, of the given kinds.
QStringList filesOf(const QString& root, const QStringList& patterns)
{
    QStringList out;
    QDirIterator it(root, patterns, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(root).relativeFilePath(it.next());
    return out;
}

// One text per engine file that includes a header of the application (by its path inside the
// application, or through a "TarvoApp/" path).
QStringList engineIncludesOfApp(const QString& kitRoot, const QString& appRoot)
{
    const QStringList appFiles = filesOf(appRoot, {QStringLiteral("*.h"), QStringLiteral("*.hpp")});
    QSet<QString> appFolders;
    for (const QString& f : appFiles)
        if (f.contains(QLatin1Char('/'))) appFolders.insert(f.section(QLatin1Char('/'), 0, 0));
    static const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s*[\"<]([^\">]+)[\">]"));
    QStringList problems;
    for (const QString& rel : filesOf(kitRoot, {QStringLiteral("*.h"), QStringLiteral("*.cpp")})) {
        QFile f(kitRoot + QLatin1Char('/') + rel);
        if (!f.open(QIODevice::ReadOnly)) continue;
        for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
            const auto m = include.match(line);
            if (!m.hasMatch()) continue;
            const QString target = m.captured(1);
            if (target.startsWith(QStringLiteral("TarvoApp/")) || appFiles.contains(target) ||
                appFolders.contains(target.section(QLatin1Char('/'), 0, 0)))
                problems << rel + QStringLiteral(": ") + line.trimmed() + QStringLiteral(" includes the application");
        }
    }
    problems.sort();
    return problems;
}

// One text per application include of a folder that is neither an engine layer nor an
// application folder at or below the file's own.
QStringList appIncludeProblems(const QString& appRoot, const QStringList& kitOrder, const QStringList& order)
{
    QStringList problems;
    for (const Include& inc : includes(appRoot)) {
        const qsizetype own = order.indexOf(inc.folder);
        if (own < 0) {
            if (inc.folder != QStringLiteral("qml"))
                problems << inc.file + QStringLiteral(": folder \"") + inc.folder + QStringLiteral("\" is not in LAYERS.md");
            continue;
        }
        if (kitOrder.contains(inc.included)) continue;
        const qsizetype target = order.indexOf(inc.included);
        if (target < 0)
            problems << inc.file + QStringLiteral(": ") + inc.line + QStringLiteral(" names a folder not in LAYERS.md");
        else if (target > own)
            problems << inc.file + QStringLiteral(": ") + inc.line + QStringLiteral(" reaches up from ") + inc.folder
                            + QStringLiteral(" to ") + inc.included;
    }
    problems.sort();
    return problems;
}

// One text per application include of a bare file name that lives in another application folder
// (the generated view registrations put some folders on the include path, where such an include
// would slip past the folder check above).
QStringList appBareIncludes(const QString& appRoot)
{
    QHash<QString, QString> folderOf;
    for (const QString& f : filesOf(appRoot, {QStringLiteral("*.h"), QStringLiteral("*.inc")}))
        if (f.count(QLatin1Char('/')) == 1) folderOf.insert(f.section(QLatin1Char('/'), 1), f.section(QLatin1Char('/'), 0, 0));
    static const QRegularExpression bare(QStringLiteral("^\\s*#\\s*include\\s*\"([^/\"]+)\""));
    QStringList problems;
    for (const QString& rel : filesOf(appRoot, {QStringLiteral("*.h"), QStringLiteral("*.cpp")})) {
        const QString own = rel.section(QLatin1Char('/'), 0, 0);
        if (own == rel) continue;
        QFile f(appRoot + QLatin1Char('/') + rel);
        if (!f.open(QIODevice::ReadOnly)) continue;
        for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
            const auto m = bare.match(line);
            if (!m.hasMatch()) continue;
            const QString folder = folderOf.value(m.captured(1));
            if (!folder.isEmpty() && folder != own)
                problems << rel + QStringLiteral(": ") + line.trimmed() + QStringLiteral(" names a file of ") + folder
                                + QStringLiteral(" without its folder");
        }
    }
    problems.sort();
    return problems;
}

// ---- The parts of the application model: one folder of TarvoApp/model per screen.

// The headers of the model's parts, by include path, with the folder of each: a header whose
// class is a part of the model (it derives from ModelPart).
QHash<QString, QString> partHeaders(const QString& appRoot)
{
    static const QRegularExpression partClass(QStringLiteral("class\\s+\\w+\\s*:[^{;]*\\bModelPart\\b"));
    QHash<QString, QString> out;
    const QString modelRoot = appRoot + QStringLiteral("/model");
    for (const QString& rel : filesOf(modelRoot, {QStringLiteral("*.h")})) {
        if (!rel.contains(QLatin1Char('/'))) continue;
        QFile f(modelRoot + QLatin1Char('/') + rel);
        if (f.open(QIODevice::ReadOnly) && partClass.match(QString::fromUtf8(f.readAll())).hasMatch())
            out.insert(QStringLiteral("model/") + rel, rel.section(QLatin1Char('/'), 0, 0));
    }
    return out;
}

// One text per file of a part's folder that includes the model's face (model/AppModel.h) or the
// header of another part: the parts meet only through the faces of model/ModelParts.h, so that
// one part's state is never read or changed behind the rules of its own part.
QStringList partIncludeProblems(const QString& appRoot)
{
    const QHash<QString, QString> parts = partHeaders(appRoot);
    static const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s*\"(model/[^\"]+)\""));
    const QString modelRoot = appRoot + QStringLiteral("/model");
    QStringList problems;
    for (const QString& rel : filesOf(modelRoot, {QStringLiteral("*.h"), QStringLiteral("*.cpp")})) {
        if (!rel.contains(QLatin1Char('/'))) continue;
        const QString own = rel.section(QLatin1Char('/'), 0, 0);
        QFile f(modelRoot + QLatin1Char('/') + rel);
        if (!f.open(QIODevice::ReadOnly)) continue;
        for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
            const auto m = include.match(line);
            if (!m.hasMatch()) continue;
            const QString target = m.captured(1);
            if (target == QStringLiteral("model/AppModel.h"))
                problems << QStringLiteral("model/") + rel + QStringLiteral(": ") + line.trimmed()
                                + QStringLiteral(" reaches the model's face from a part");
            else if (parts.contains(target) && parts.value(target) != own)
                problems << QStringLiteral("model/") + rel + QStringLiteral(": ") + line.trimmed()
                                + QStringLiteral(" reaches into the part ") + parts.value(target);
        }
    }
    problems.sort();
    return problems;
}

// The folders of the model that LAYERS.md does not name (as `folder/`) where it describes the model.
QStringList undeclaredModelFolders(const QString& appRoot, const QString& layersFile)
{
    QFile f(layersFile);
    const QString text = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    const qsizetype from = text.indexOf(QStringLiteral("**TarvoApp/model**"));
    const QString described = from < 0 ? QString() : text.mid(from, text.indexOf(QStringLiteral("\n- **"), from) - from);
    QStringList missing;
    for (const QString& folder : QDir(appRoot + QStringLiteral("/model")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (!described.contains(QLatin1Char('`') + folder + QStringLiteral("/`"))) missing << folder;
    return missing;
}

} // namespace

TEST(Layers, TheEngineNeverIncludesTheApplication)
{
    const QStringList problems = engineIncludesOfApp(kitDir, appDir);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

TEST(Layers, TheApplicationIncludesTheEngineAndItsOwnFoldersBelow)
{
    const QStringList order = appOrder(kitDir + QStringLiteral("/LAYERS.md"));
    ASSERT_GE(order.size(), 2) << "no line \"TarvoApp: a \u2192 b\" in TarvoKit/LAYERS.md";
    const QStringList kitOrder = declaredOrder(kitDir + QStringLiteral("/LAYERS.md"));
    const QStringList problems = appIncludeProblems(appDir, kitOrder, order) + appBareIncludes(appDir);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

TEST(Layers, TheApplicationCheckNamesTheEngineFileThatReachesUp)
{
    tarvotest::TempDir kit;
    tarvotest::TempDir app;
    tarvotest::writeFile(app.file("model/AppModel.h"), "#pragma once\n");
    tarvotest::writeFile(app.file("desktop/Services.h"), "#pragma once\n#include \"model/AppModel.h\"\n");
    tarvotest::writeFile(kit.file("job/Job.cpp"), "#include \"job/Job.h\"\n#include \"model/AppModel.h\"\n");
    tarvotest::writeFile(kit.file("cards/A.cpp"), "#include <TarvoApp/desktop/Services.h>\n");
    EXPECT_EQ(engineIncludesOfApp(kit.path(), app.path()),
              QStringList({QStringLiteral("cards/A.cpp: #include <TarvoApp/desktop/Services.h> includes the application"),
                           QStringLiteral("job/Job.cpp: #include \"model/AppModel.h\" includes the application")}));
    EXPECT_EQ(appIncludeProblems(app.path(), {QStringLiteral("job")}, {QStringLiteral("desktop"), QStringLiteral("model")}),
              QStringList({QStringLiteral("desktop/Services.h: #include \"model/AppModel.h\" reaches up from desktop to model")}));
    // A bare name of another folder's file is caught too; one of the file's own folder is fine.
    tarvotest::writeFile(app.file("items/Theme.h"), "#pragma once\n#include \"AppModel.h\"\n#include \"Palette.h\"\n");
    tarvotest::writeFile(app.file("items/Palette.h"), "#pragma once\n");
    EXPECT_EQ(appBareIncludes(app.path()),
              QStringList({QStringLiteral("items/Theme.h: #include \"AppModel.h\" names a file of model without its folder")}));
}

TEST(Layers, TheModelsPartsMeetOnlyThroughTheirFaces)
{
    EXPECT_GE(partHeaders(appDir).size(), 3) << "the parts of the model are no longer found by their class";
    const QStringList problems = partIncludeProblems(appDir);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

TEST(Layers, EveryFolderOfTheModelIsDescribedInLayers)
{
    const QStringList missing = undeclaredModelFolders(appDir, kitDir + QStringLiteral("/LAYERS.md"));
    EXPECT_TRUE(missing.isEmpty()) << "TarvoKit/LAYERS.md does not describe TarvoApp/model/"
                                   << missing.join(QStringLiteral(", ")).toStdString();
}

TEST(Layers, ThePartsCheckNamesTheFileThatReachesIntoAnotherPart)
{
    tarvotest::TempDir app;
    tarvotest::writeFile(app.file("model/AppModel.h"), "#pragma once\n#include \"model/setup/SetupColumn.h\"\n");
    tarvotest::writeFile(app.file("model/ModelParts.h"), "#pragma once\nclass ModelPart {};\n");
    tarvotest::writeFile(app.file("model/setup/SetupColumn.h"),
                         "#pragma once\n#include \"model/ModelParts.h\"\n"
                         "class SetupColumn : public QObject, public SetupPart,\n    private ModelPart {\n};\n");
    tarvotest::writeFile(app.file("model/queue/QueueColumn.h"),
                         "#pragma once\nclass QueueColumn : public QObject, private ModelPart {};\n");
    tarvotest::writeFile(app.file("model/queue/JobItem.h"), "#pragma once\nclass JobItem : public QObject {};\n");
    // An item of another part's folder and the part's own header are fine; the face and another
    // part's class are not.
    tarvotest::writeFile(app.file("model/setup/SetupStart.cpp"),
                         "#include \"model/setup/SetupColumn.h\"\n#include \"model/queue/JobItem.h\"\n"
                         "#include \"model/queue/QueueColumn.h\"\n#include \"model/AppModel.h\"\n");
    tarvotest::writeFile(app.file("model/queue/QueueJobs.cpp"),
                         "#include \"model/queue/QueueColumn.h\"\n  #  include \"model/setup/SetupColumn.h\"\n");
    EXPECT_EQ(partIncludeProblems(app.path()),
              QStringList({QStringLiteral("model/queue/QueueJobs.cpp: #  include \"model/setup/SetupColumn.h\" reaches into the part setup"),
                           QStringLiteral("model/setup/SetupStart.cpp: #include \"model/AppModel.h\" reaches the model's face from a part"),
                           QStringLiteral("model/setup/SetupStart.cpp: #include \"model/queue/QueueColumn.h\" reaches into the part queue")}));
    // A folder of the model that the description of the model does not name.
    tarvotest::writeFile(app.file("LAYERS.md"), "- **TarvoApp/model**: the parts: `setup/` the setup column.\n"
                                                "- **TarvoApp/qml**: `queue/` is a folder of the views, not of the model.\n");
    EXPECT_EQ(undeclaredModelFolders(app.path(), app.file("LAYERS.md")), QStringList({QStringLiteral("queue")}));
}
