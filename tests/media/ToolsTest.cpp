#include "media/Tools.h"

#include "foundation/Json.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

using namespace tarvo;

namespace {

QString makeTool(const QString& path, bool executable = true)
{
    tarvotest::writeFile(path, "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(path, executable ? (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
                                           : (QFile::ReadOwner | QFile::WriteOwner));
    return path;
}

} // namespace

TEST(ExternalToolsJson, UnsetPathsAreLeftOutAndEmptyDiffersFromUnset)
{
    ExternalTools t;
    EXPECT_EQ(t.toJson(), QJsonObject());
    t.ffmpeg = "/usr/bin/ffmpeg";
    t.artCmd = "";
    EXPECT_EQ(t.toJson(), (QJsonObject{{"ffmpeg", "/usr/bin/ffmpeg"}, {"artCmd", ""}}));
    EXPECT_EQ(ExternalTools::fromJson(t.toJson()), t);

    ExternalTools empty;
    empty.ffmpeg = "";
    EXPECT_NE(empty, ExternalTools());

    const auto read = [](const char* json) { return ExternalTools::fromJson(*Json::parseObject(json)); };
    EXPECT_EQ(read(R"({"ffprobe":null,"other":5})"), ExternalTools());
    EXPECT_EQ(read(R"({"brawDecoder":"/b"})").brawDecoder, QString("/b"));
    EXPECT_THROW(read(R"({"redline":1})"), Json::DecodeError);
    EXPECT_THROW(ExternalTools::fromJson(QJsonValue("ffmpeg")), Json::DecodeError);
}

TEST(ExternalToolsLookup, ResolvesUnusablePathsBySearchingInOrder)
{
    tarvotest::TempDir dir;
    const QString first = dir.file("app/Tools/bin");
    const QString support = dir.file("support/Brellum/bin");
    const QString system = dir.file("usr/bin");
    makeTool(support + "/ffmpeg");
    makeTool(system + "/ffmpeg");
    makeTool(system + "/ffprobe");
    makeTool(first + "/ffprobe", /*executable=*/false);
    const QStringList dirs{first, support, system};
    const std::map<QString, QStringList> none;

    ExternalTools t;
    t.ffprobe = "";                                 // empty: like unset
    t.brawDecoder = dir.file("gone/braw-decode");   // no longer there
    const ExternalTools r = t.resolved(dirs, none);
    EXPECT_EQ(r.ffmpeg, support + "/ffmpeg");        // the earlier folder wins
    EXPECT_EQ(r.ffprobe, system + "/ffprobe");       // a file without execute permission is skipped
    EXPECT_FALSE(r.brawDecoder);                     // nothing found: unset, and not in the JSON
    EXPECT_FALSE(r.toJson().contains("brawDecoder"));

    // A usable path the user set stays, even when a search would find another.
    t.ffmpeg = makeTool(dir.file("mine/ffmpeg"));
    EXPECT_EQ(t.resolved(dirs, none).ffmpeg, t.ffmpeg);
    // A folder is not a tool.
    t.ffmpeg = dir.file("mine");
    EXPECT_EQ(t.resolved(dirs, none).ffmpeg, support + "/ffmpeg");
    // The stored record itself is never changed.
    EXPECT_EQ(t.ffprobe, QString(""));
}

TEST(ExternalToolsLookup, KnownInstallPathsComeAfterEverySearchFolder)
{
    tarvotest::TempDir dir;
    const QString bundled = makeTool(dir.file("opt/red/REDline"));
    const std::map<QString, QStringList> known{{"REDline", {dir.file("missing/REDline"), bundled}}};
    const QStringList dirs{dir.file("a"), dir.file("local/bin")};

    EXPECT_EQ(ExternalTools::find("REDline", dirs, known), bundled);
    const QString local = makeTool(dir.file("local/bin/REDline"));
    EXPECT_EQ(ExternalTools::find("REDline", dirs, known), local);
    EXPECT_FALSE(ExternalTools::find("braw-decode", dirs, known));
}

TEST(ExternalToolsLookup, SearchFoldersAndSupportFolders)
{
    tarvotest::TempDir dir;
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dir.path().toUtf8());
    const QStringList support = ExternalTools::supportDirs();
    const QStringList search = ExternalTools::searchDirs();
    if (saved.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", saved);

    EXPECT_EQ(support, QStringList({dir.file("Kestrix"), dir.file("Brellum"), dir.file("Tarvo")}));
    ASSERT_GE(search.size(), 5);
    EXPECT_EQ(search.mid(search.size() - 5),
              QStringList({dir.file("Kestrix/bin"), dir.file("Brellum/bin"), dir.file("Tarvo/bin"), "/usr/local/bin",
                           "/usr/bin"}));
    // The program's own folder comes first, then "Tools/bin" above it.
    EXPECT_FALSE(search.first().endsWith("/Tools/bin"));
    EXPECT_TRUE(search.at(1).endsWith("/Tools/bin"));
    EXPECT_EQ(ExternalTools::knownPaths().at("REDline").last(), "/usr/local/bin/REDline");
    EXPECT_EQ(ExternalTools::knownPaths().at("art-cmd").last(), "/usr/local/bin/art-cmd");
}

TEST(ExternalToolsLookup, FindsThisMachinesFfmpeg)
{
    SKIP_WITHOUT_TOOL("ffmpeg");
    const ExternalTools r = ExternalTools().resolved();
    ASSERT_TRUE(r.ffmpeg);
    EXPECT_TRUE(ExternalTools::isExecutable(*r.ffmpeg));
    EXPECT_TRUE(r.ffmpeg->endsWith("/ffmpeg"));
}

// A program planted where others can write, or named relative to the current folder, is never
// taken for a tool.
TEST(ExternalToolsLookup, PlantedProgramsAreNeverRun)
{
    tarvotest::TempDir dir;
    const QString open = dir.file("open");
    const QString groupOpen = dir.file("group");
    const QString trusted = dir.file("trusted");
    makeTool(open + "/ffmpeg");
    makeTool(groupOpen + "/ffmpeg");
    makeTool(trusted + "/ffmpeg");
    QFile::setPermissions(open, QFile::Permissions(0x7777)); // rwx for everyone
    QFile::setPermissions(groupOpen, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                         | QFile::WriteGroup | QFile::ExeGroup);
    const std::map<QString, QStringList> none;
    EXPECT_EQ(ExternalTools::find("ffmpeg", {open, groupOpen, trusted}, none), trusted + "/ffmpeg");

    // A writable file in a trusted folder, and a link to a file in an open folder.
    const QString files = dir.file("files");
    makeTool(files + "/ffprobe");
    QFile::setPermissions(files + "/ffprobe", QFile::Permissions(0x7777));
    QFile::link(open + "/ffmpeg", files + "/ffmpeg");
    EXPECT_FALSE(ExternalTools::find("ffprobe", {files}, none));
    EXPECT_FALSE(ExternalTools::find("ffmpeg", {files}, none));

    // Someone else's program.
    const QString other = dir.file("other");
    makeTool(other + "/ffmpeg");
    if (::chown(QFile::encodeName(other + "/ffmpeg").constData(), 4321, 4321) == 0)
        EXPECT_FALSE(ExternalTools::find("ffmpeg", {other}, none));

    // A relative path in the settings, or a relative search folder, names whatever lies in the
    // current folder: never taken.
    const QString saved = QDir::currentPath();
    QDir::setCurrent(trusted);
    ExternalTools t;
    t.ffmpeg = "ffmpeg";
    t.ffprobe = "./ffmpeg";
    const ExternalTools r = t.resolved({".", "", trusted}, none);
    QDir::setCurrent(saved);
    EXPECT_EQ(r.ffmpeg, trusted + "/ffmpeg");
    EXPECT_FALSE(r.ffprobe);
    t.ffmpeg = open + "/ffmpeg";
    EXPECT_EQ(t.resolved({trusted}, none).ffmpeg, trusted + "/ffmpeg");
}

// A link on the way to a tool (another user's "Tools" link in the temporary folder) may be
// repointed after the lookup: the lookup hands out the resolved path, which stays what was
// checked.
TEST(ExternalToolsLookup, ALinkOnTheWayIsResolvedBeforeTheChecks)
{
    tarvotest::TempDir dir;
    const QString trusted = makeTool(dir.file("trusted/bin/ffprobe"));
    makeTool(dir.file("theirs/bin/ffprobe"));
    const QString link = dir.file("Tools");
    ASSERT_TRUE(QFile::link(dir.file("trusted"), link));
    const std::map<QString, QStringList> none;

    const auto found = ExternalTools::find("ffprobe", {link + "/bin"}, none);
    EXPECT_EQ(found, trusted);
    ExternalTools t;
    t.ffprobe = link + "/bin/ffprobe";
    EXPECT_EQ(t.resolved({}, none).ffprobe, trusted);
    EXPECT_EQ(ExternalTools::usablePath(link + "/bin/ffprobe"), trusted);

    // Repointed: what was handed out still names the checked program.
    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(QFile::link(dir.file("theirs"), link));
    EXPECT_EQ(found, trusted);
}

// Every folder above the resolved tool counts, not only the nearest one.
TEST(ExternalToolsLookup, EveryFolderAboveTheToolIsChecked)
{
    tarvotest::TempDir dir;
    const std::map<QString, QStringList> none;
    struct Case {
        const char* name;
        QFile::Permissions mode;
        bool sticky;
        int owner;   // -1: this user
        bool usable;
    };
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QFile::Permissions readable = QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    const Case cases[] = {
        {"plain", owner | readable, false, -1, true},
        {"world-writable", QFile::Permissions(0x7777), false, -1, false},
        {"group-writable", owner | readable | QFile::WriteGroup, false, -1, false},
        {"someone-elses", owner | readable, false, 4321, false},
        // Like the temporary folder: nobody can rename what another user owns in it.
        {"root-sticky", QFile::Permissions(0x7777), true, 0, true},
        {"users-sticky", QFile::Permissions(0x7777), true, 4321, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString top = dir.file(c.name);
        const QString tool = makeTool(top + "/inner/bin/ffmpeg");
        QFile::setPermissions(top, c.mode);
        if (c.sticky) {
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(top).constData(), &st), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(top).constData(), st.st_mode | S_ISVTX), 0);
        }
        if (c.owner >= 0 && ::chown(QFile::encodeName(top).constData(), uid_t(c.owner), gid_t(-1)) != 0) {
            std::cout << "cannot give a folder to another user here; case skipped\n";
            continue;
        }
        EXPECT_EQ(ExternalTools::isUsable(tool), c.usable);
        EXPECT_EQ(ExternalTools::find("ffmpeg", {top + "/inner/bin"}, none).has_value(), c.usable);
    }
}

TEST(ExternalToolsLookup, EverySearchFolderOnce)
{
    QStringList search = ExternalTools::searchDirs();
    const QStringList before = search;
    EXPECT_EQ(search.removeDuplicates(), 0) << before.join(" ").toStdString();
}
