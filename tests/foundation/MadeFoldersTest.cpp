// The folders a run made on a disk are taken back only while each is an empty folder that is still
// the one the run made (its device and inode as its mkdir left it): a folder of that name made by
// anyone else since, or one that was there before, stays; so does one a record of the program's end
// names without saying which folder was made (a hand-made record, an older one). The program's end
// takes back at once what it owes on a disk that answers, and records only folders it made.

#include "foundation/MadeFolders.h"
#include "foundation/RootDisks.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <fcntl.h>

using namespace tarvo;
using tarvotest::TempDir;

namespace {

const QString madePath = QStringLiteral("2024-05-01/A001");

// Makes the date folder and the card folder below `root`, noted in `list` as a run notes them.
void makeNoted(const MadeFolders& list, const QString& root)
{
    const MadeFolders::Noting noting(list);
    UniqueFd top(::open(QFile::encodeName(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(top);
    RootDisks::openBelow(top.get(), root, madePath, true);
}

// Puts another folder in the place of `path`, the first kept aside (so that the new one cannot be
// given the inode of the first).
void replaceFolder(const QString& path)
{
    ASSERT_TRUE(QDir().rename(path, path + ".aside"));
    ASSERT_TRUE(QDir().mkdir(path));
}

// The one record in `records`, read.
QJsonObject onlyRecord(const QString& records, QString* file = nullptr)
{
    const QDir dir(records + "/folders-left");
    const QStringList names = dir.entryList({"*.json"}, QDir::Files);
    EXPECT_EQ(names.size(), 1) << names.join(", ").toStdString();
    if (names.isEmpty()) return {};
    if (file) *file = dir.filePath(names.first());
    QFile f(dir.filePath(names.first()));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QJsonDocument::fromJson(f.readAll()).object();
}

void takeBackRecorded(const QString& records, const QString& root)
{
    for (const MadeFolders::Left& left : MadeFolders::leftAt(records, root)) MadeFolders::takeBackLeft(left);
}

} // namespace

TEST(MadeFolders, ARunTakesBackOnlyTheEmptyFoldersItMadeThatAreStillThoseFolders)
{
    struct Case {
        const char* what;
        std::function<void(const QString& root)> meanwhile;
        bool cardFolderStays;
        bool dateFolderStays;
    };
    const Case cases[] = {
        {"nothing changed", [](const QString&) {}, false, false},
        {"the card folder replaced by another of its name", [](const QString& root) { replaceFolder(root + "/" + madePath); },
         true, true},
        {"a file put in the card folder",
         [](const QString& root) { tarvotest::writeFile(root + "/" + madePath + "/NOTE.TXT", "mine"); }, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const QString root = tmp.file("DEST");
        ASSERT_TRUE(QDir().mkpath(root));
        MadeFolders list(root);
        makeNoted(list, root);
        ASSERT_TRUE(QFileInfo(root + "/" + madePath).isDir());
        c.meanwhile(root);
        list.takeBack();
        EXPECT_EQ(QFileInfo::exists(root + "/" + madePath), c.cardFolderStays);
        EXPECT_EQ(QFileInfo::exists(root + "/2024-05-01"), c.dateFolderStays);
    }
}

TEST(MadeFolders, AFolderThatWasThereBeforeTheRunIsNotItsToTakeBack)
{
    TempDir tmp;
    const QString root = tmp.file("DEST");
    ASSERT_TRUE(QDir().mkpath(root + "/2024-05-01"));
    MadeFolders list(root);
    makeNoted(list, root);
    list.takeBack();
    EXPECT_FALSE(QFileInfo::exists(root + "/" + madePath));
    EXPECT_TRUE(QFileInfo(root + "/2024-05-01").isDir()) << "the user's date folder was removed";
}

// A record of the program's end takes back, at the next backup onto the disk, only empty folders
// the program made that are still those folders; a record that does not say which folder was made
// takes back nothing.
TEST(MadeFolders, ARecordOfTheEndTakesBackOnlyFoldersItProvesTheProgramMade)
{
    struct Case {
        const char* what;
        // Changes the record (its folders) and the disk before the next backup reads it.
        std::function<void(QJsonObject& record, const QString& root)> meanwhile;
        bool cardFolderStays;
        bool dateFolderStays;
    };
    const auto foldersAs = [](QJsonObject& record, const QJsonArray& folders) { record["folders"] = folders; };
    const Case cases[] = {
        {"the program's own folders", [](QJsonObject&, const QString&) {}, false, false},
        {"the card folder replaced by another of its name",
         [](QJsonObject&, const QString& root) { replaceFolder(root + "/" + madePath); }, true, true},
        {"a hand-made record naming folders by their paths alone",
         [&](QJsonObject& record, const QString&) { foldersAs(record, QJsonArray {madePath, "2024-05-01"}); }, true, true},
        {"a hand-made record naming folders without a device and an inode",
         [&](QJsonObject& record, const QString&) {
             foldersAs(record, QJsonArray {QJsonObject {{"path", madePath}}, QJsonObject {{"path", "2024-05-01"}}});
         },
         true, true},
        {"a record whose folders' inodes are others",
         [&](QJsonObject& record, const QString&) {
             QJsonArray folders = record["folders"].toArray();
             for (qsizetype i = 0; i < folders.size(); ++i) {
                 QJsonObject f = folders[i].toObject();
                 f["inode"] = QString::number(f["inode"].toString().toULongLong() + 1000);
                 folders[i] = f;
             }
             foldersAs(record, folders);
         },
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const QString root = tmp.file("DEST");
        const QString records = tmp.file("support");
        ASSERT_TRUE(QDir().mkpath(root));
        {
            MadeFolders list(root);
            makeNoted(list, root);
            // The end, no time left to take them back: recorded.
            const QStringList named = MadeFolders::recordOwed(records, 0);
            EXPECT_TRUE(named.contains(root + "/" + madePath)) << named.join(", ").toStdString();
        }
        QString file;
        QJsonObject record = onlyRecord(records, &file);
        c.meanwhile(record, root);
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(QJsonDocument(record).toJson());
        }
        takeBackRecorded(records, root);
        EXPECT_EQ(QFileInfo::exists(root + "/" + madePath), c.cardFolderStays);
        EXPECT_EQ(QFileInfo::exists(root + "/2024-05-01"), c.dateFolderStays);
        EXPECT_FALSE(QFileInfo::exists(file)) << "the record stayed once read";
    }
}

// A user's three empty folders named by a stale or hand-made record: none is removed.
TEST(MadeFolders, AHandMadeRecordRemovesNoneOfAUsersEmptyFolders)
{
    TempDir tmp;
    const QString root = tmp.file("DEST");
    const QString records = tmp.file("support");
    ASSERT_TRUE(QDir().mkpath(root));
    QString source;
    {
        MadeFolders list(root);
        makeNoted(list, root);
        MadeFolders::recordOwed(records, 0);
        source = onlyRecord(records)["source"].toString();
        list.takeBack();
    }
    QDir(records + "/folders-left").removeRecursively();
    const QStringList users {"Footage", "Footage/Day 1", "Selects"};
    for (const QString& f : users) ASSERT_TRUE(QDir().mkpath(root + "/" + f));
    const QJsonObject record {{"root", QDir::cleanPath(root)},
                              {"source", source},
                              {"folders", QJsonArray {"Footage/Day 1", "Footage", "Selects"}}};
    tarvotest::writeFile(records + "/folders-left/1-1.json", QJsonDocument(record).toJson());
    ASSERT_EQ(MadeFolders::leftAt(records, root).size(), 1);
    takeBackRecorded(records, root);
    for (const QString& f : users) EXPECT_TRUE(QFileInfo(root + "/" + f).isDir()) << f.toStdString();
}

// The program's end takes back at once the folders it owes on a disk that answers: nothing of them
// is left for the next backup, and nothing is recorded.
TEST(MadeFolders, TheEndTakesBackWhatItOwesOnADiskThatAnswers)
{
    TempDir tmp;
    const QString root = tmp.file("DEST");
    const QString records = tmp.file("support");
    ASSERT_TRUE(QDir().mkpath(root));
    MadeFolders list(root);
    makeNoted(list, root);
    const QStringList named = MadeFolders::recordOwed(records, 30);
    EXPECT_FALSE(named.contains(root + "/" + madePath)) << named.join(", ").toStdString();
    EXPECT_FALSE(QFileInfo::exists(root + "/2024-05-01"));
    EXPECT_TRUE(MadeFolders::leftAt(records, root).isEmpty());
}
