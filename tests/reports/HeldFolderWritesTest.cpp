// Every record of a backup is written through the folder it belongs to, held as a value: the
// reports, hash lists, ASC MHL history and copy manifest of a card folder, the proxies copied into
// it, and the day report of its date folder. Once the value is taken, a symbolic link or another
// folder mounted put in the folder's place (a twin disk's copy of the same tree) gets nothing of
// any of them, and the writer says that the folder is no longer the one the card was copied into.

#include "Fixtures.h"

#include "copy/Manifest.h"
#include "foundation/CardFolder.h"
#include "foundation/Errors.h"
#include "foundation/Messages.h"
#include "foundation/OutputMessages.h"
#include "media/ProxyCopy.h"
#include "records/MHL.h"
#include "reports/DayReport.h"
#include "platform/PathText.h"
#include "support/HeldFolder.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <cstdio>
#include <functional>
#include <iostream>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace tarvo;

namespace {

const QString day = QStringLiteral("2024-05-01");

QString failure(const std::function<void()>& call)
{
    try {
        call();
    } catch (const IOError& e) {
        return e.description();
    } catch (const TarvoError& e) {
        return e.message();
    } catch (const FileExists& e) {
        return e.description();
    }
    return {};
}

struct Writer {
    const char* what;
    // The day report is written in the date folder; everything else in the card folder.
    bool inDay;
    std::function<void(const TarvoReport& report, const CardFolder& card, const CardFolder& dayFolder,
                       const QString& proxy)>
        write;
};

const Writer writers[] = {
    {"the JSON, text and HTML reports", false,
     [](const TarvoReport& r, const CardFolder& c, const CardFolder&, const QString&) { r.writeReports(c, false); }},
    {"the hash lists", false,
     [](const TarvoReport& r, const CardFolder& c, const CardFolder&, const QString&) { r.writeHashLists(c, false); }},
    {"the ASC MHL generation", false,
     [](const TarvoReport& r, const CardFolder& c, const CardFolder&, const QString&) {
         MHL::write(r, c, QDateTime::currentDateTimeUtc(), "host");
     }},
    {"the copy manifest", false,
     [](const TarvoReport&, const CardFolder& c, const CardFolder&, const QString&) {
         ManifestFile::append(c, {ManifestRecord::make("file", 1, "A001C001.mov", 1500, int64_t(0), std::nullopt, 0, 0, {})});
     }},
    {"a proxy copied in", false,
     [](const TarvoReport&, const CardFolder& c, const CardFolder&, const QString& proxy) {
         ProxyCopy::copyFile(tarvotest::hereDisk(), tarvotest::heldFolder(tarvo::parentFolder(proxy)),
                             tarvo::lastComponent(proxy), tarvotest::hereDisk(), c, "_PROXY/A001C001.mov", false);
     }},
    {"the day report", true,
     [](const TarvoReport&, const CardFolder&, const CardFolder& d, const QString&) { DayReport::write(d, nullptr); }},
};

enum class Swap { link, bindMount };

// A card backed up onto a destination root: its card folder with its reports, in its date folder;
// and a proxy rendered aside, to be copied in.
struct Backup {
    tarvotest::TempDir tmp;
    QString root = tmp.file("DEST_B");
    QString dayPath = root + "/" + day;
    QString card = dayPath + "/A001";
    QString proxy = tmp.file("rendered.mov");
    TarvoReport report =
        reportstest::cardReport("A001", day, {card}, QDateTime(QDate(2024, 5, 1), QTime(10, 0), QTimeZone::utc()));

    Backup()
    {
        QDir().mkpath(card);
        reportstest::writeReport(card, report);
        tarvotest::writeFile(proxy, "a proxy");
    }
};

} // namespace

TEST(HeldFolderWrites, AFolderPutInPlaceOfTheOneHeldGetsNoRecord)
{
    const struct {
        const char* what;
        Swap how;
    } swaps[] = {
        {"a link to a copy of the folder", Swap::link},
        {"a copy of the folder mounted on it", Swap::bindMount},
    };
    for (const auto& swap : swaps) {
        if (swap.how == Swap::bindMount && ::geteuid() != 0) {
            std::cout << "[   NOTE   ] " << swap.what << ": a bind mount needs root" << std::endl;
            continue;
        }
        for (const Writer& w : writers) {
            SCOPED_TRACE(std::string(swap.what) + ", " + w.what);
            Backup b;
            // The values, taken as a run takes them; then the folder a writer writes in swapped.
            const CardFolder heldCard = CardFolder::open(b.root, b.card);
            const CardFolder heldDay = CardFolder::open(b.root, b.dayPath);
            const QString swapped = w.inDay ? b.dayPath : b.card;
            const QString other = b.tmp.file("twin/" + lastComponent(swapped));
            ASSERT_TRUE(QDir().mkpath(b.tmp.file("twin")));
            ASSERT_EQ(tarvotest::run("cp", {"-a", swapped, other}).exitCode, 0);
            const QStringList before = tarvotest::contentsBelow(other);
            bool mounted = false;
            if (swap.how == Swap::link) {
                ASSERT_EQ(std::rename(QFile::encodeName(swapped).constData(), QFile::encodeName(swapped + ".aside").constData()), 0);
                ASSERT_TRUE(QFile::link(other, swapped));
            } else {
                const auto out = tarvotest::run("mount", {"--bind", other, swapped});
                ASSERT_EQ(out.exitCode, 0) << out.err.toStdString();
                mounted = true;
            }

            const QString error = failure([&] { w.write(b.report, heldCard, heldDay, b.proxy); });
            const QStringList after = tarvotest::contentsBelow(other);
            if (mounted)
                tarvotest::run("umount", {"-l", swapped});
            // A day folder with another folder mounted on it is refused before anything is read
            // there, as any mount point is (DayReport::checkDay).
            if (w.inDay && swap.how == Swap::bindMount)
                EXPECT_EQ(error.toStdString(), Msg::dayIsVolumeRoot(swapped).toStdString());
            else
                EXPECT_EQ(error.toStdString(), Msg::folderNoLongerTheCopy(swapped).toStdString());
            EXPECT_EQ(after.join(", ").toStdString(), before.join(", ").toStdString());
        }
    }
}

// The folders as they were take every record, in the folders held.
TEST(HeldFolderWrites, TheFoldersAsTheyWereTakeEveryRecord)
{
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.what);
        Backup b;
        const QString folder = w.inDay ? b.dayPath : b.card;
        const QStringList before = tarvotest::contentsBelow(folder);
        EXPECT_EQ(failure([&] { w.write(b.report, CardFolder::open(b.root, b.card), CardFolder::open(b.root, b.dayPath), b.proxy); }),
                  QString());
        EXPECT_NE(tarvotest::contentsBelow(folder), before);
    }
}
