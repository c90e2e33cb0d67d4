// The desktop's questions and pickers as a person meets them: Escape and the close button answer
// Cancel, each picker's button says what taking the folder does, and a written report that
// nothing on the desktop opens is said rather than dropped.
#include "ModelFixtures.h"

#include "desktop/DesktopAlerts.h"
#include "desktop/DesktopServices.h"
#include "support/TestSupport.h"

#include "cards/HistoryStore.h"
#include "platform/ChildLauncher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <QUrl>

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

using namespace tarvoapp;

namespace {

// Runs `ask` while a timer finds the question it shows and does `act` to it once. When the
// question is still open after that, it is answered with its first button so that the test never
// waits on a person; `stayedOpen` then says so.
void answerWith(const std::function<void()>& ask, const std::function<void(QMessageBox*)>& act, bool* stayedOpen)
{
    *stayedOpen = false;
    QMessageBox* acted = nullptr;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible()) continue;
            if (box != acted) {
                acted = box;
                act(box);
            } else {
                *stayedOpen = true;
                box->buttons().constLast()->click();  // the order Qt keeps is not ours: any button ends it
            }
        }
    });
    poll.start();
    ask();
    poll.stop();
}

} // namespace

TEST(Questions, EscapeAndTheCloseButtonAnswerCancel)
{
    struct Case {
        const char* what;
        QStringList buttons;
    };
    const Case cases[] = {
        {"already backed up", {"Copy again", "Skip backed-up", "Cancel"}},
        {"also save the summary report", {"No", "Yes\u2026", "Cancel"}},
        {"two buttons", {"Quit", "Keep running"}},
    };
    DesktopAlerts alerts;
    for (const Case& c : cases) {
        for (const bool byClose : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (byClose ? ", close button" : ", Escape"));
            int answer = -2;
            bool stayedOpen = false;
            answerWith([&] { answer = alerts.ask("Question", "Detail", c.buttons); },
                       [&](QMessageBox* box) {
                           if (byClose) box->close();
                           else QTest::keyClick(box, Qt::Key_Escape);
                       },
                       &stayedOpen);
            EXPECT_FALSE(stayedOpen) << "the question could not be closed";
            EXPECT_EQ(answer, c.buttons.size() - 1) << "answered Cancel";
        }
    }
}

TEST(Questions, EachPickerSaysWhatTakingTheFolderDoes)
{
    tarvotest::TempDir tmp;
    const QString start = tmp.file("day");
    ASSERT_TRUE(QDir().mkpath(start));
    DialogPickers pickers;
    const auto acceptShown = [](const std::function<void()>& pick) {
        QString label;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(w);
                if (!dialog || !dialog->isVisible()) continue;
                label = dialog->labelText(QFileDialog::Accept);
                dialog->reject();
            }
        });
        poll.start();
        pick();
        poll.stop();
        return label.toStdString();
    };
    for (const char* label : {"Day report", "Save here"})
        EXPECT_EQ(acceptShown([&] { pickers.pickFolderLabelled("Choose", QString::fromUtf8(label), start); }), label);
    EXPECT_EQ(acceptShown([&] { pickers.pickFolderWithCheck("Choose", "Save a verification report", true, start, "Verify"); }),
              "Verify");
}

namespace {

// Pickers that note the button text each picker was given, and answer nothing.
class LabelledPickers : public modeltest::ScriptedPickers {
public:
    QStringList labels;
    std::optional<QString> pickFolderLabelled(const QString& title, const QString& acceptLabel,
                                              const QString& startFolder) override
    {
        labels << acceptLabel;
        return pickFolder(title, startFolder);
    }
    std::optional<std::pair<QString, bool>> pickFolderWithCheck(const QString& title, const QString&, bool,
                                                                const QString& startFolder,
                                                                const QString& acceptLabel) override
    {
        labels << acceptLabel;
        pickFolder(title, startFolder);
        return std::nullopt;
    }
};

// Questions answered with the button the test gives.
class AnsweringAlerts : public Alerts {
public:
    int answer = 1;
    void play(Sound) override {}
    void requestAttention() override {}
    int ask(const QString&, const QString&, const QStringList&) override { return answer; }
};

} // namespace

TEST(Questions, TheModelsPickersCarryTheirButtonTexts)
{
    tarvotest::TempDir tmp;
    tarvo::LutCatalog luts;
    auto pickers = std::make_shared<LabelledPickers>();
    AppModel::Services services = modeltest::quietServices(tmp.path(), std::make_shared<modeltest::MemoryStorage>(),
                                                           pickers, &luts);
    services.alerts = std::make_shared<AnsweringAlerts>();  // "Yes…": save the summary elsewhere too
    // One backed-up card in the history, to tick for the summary report.
    const QDateTime finished(QDate(2026, 12, 13), QTime(9, 12));
    tarvo::HistoryEntry e(tarvo::HistoryStore::newId(finished), "/media/A001", "A001", "2026-12-13", finished);
    e.success = e.verified = true;
    e.destinations << tarvo::HistoryDestination("/media/D1", "/media/D1/2026-12-13/A001");
    ASSERT_EQ(tarvo::HistoryStore(services.supportFolder, 5, 5000)
                  .update(e.id, std::nullopt,
                          [e](const auto&) {
                              return std::optional<std::pair<tarvo::HistoryEntry, std::optional<QList<tarvo::SourceFile>>>>(
                                  {e, std::nullopt});
                          }),
              tarvo::HistoryWrite::written);
    AppModel model(std::move(services));
    ASSERT_TRUE(modeltest::waitFor([&] { return model.historyLoaded(); }));

    model.verifyBackup();
    model.dayReportOnRequest();
    model.setInSummary(e.id, true);
    model.makeSummaryReport();  // the picker answers nothing: no report is made
    EXPECT_EQ(pickers->labels, QStringList({"Verify", "Day report", "Save here"}));
    EXPECT_FALSE(model.makingSummary());
}

TEST(Questions, AReportNothingOpensIsSaidWithWhereItIs)
{
    std::mutex gate;
    QStringList opened;
    DesktopFileManager files([&](const QString& path) {
        std::lock_guard lock(gate);
        opened << path;
        return false;  // no PDF viewer, no file opener on this desktop
    });
    QStringList told;
    files.tell = [&](const QString& text) { told << text; };
    files.openFile("/media/dit/RAID/2024-05-01/A001/A001_report.pdf");
    ASSERT_TRUE(modeltest::waitFor([&] { return !told.isEmpty(); }));
    {
        std::lock_guard lock(gate);
        EXPECT_EQ(opened, QStringList({"/media/dit/RAID/2024-05-01/A001/A001_report.pdf"}));
    }
    EXPECT_EQ(told, QStringList({"The report was written to /media/dit/RAID/2024-05-01/A001/A001_report.pdf; "
                                 "no program here opens PDF files."}));

    std::atomic<bool> asked {false};
    DesktopFileManager opening([&](const QString&) {
        asked = true;
        return true;
    });
    opening.tell = [&](const QString& text) { told << text; };
    opening.openFile("/tmp/x.pdf");
    files.openFile("/tmp/y.pdf");
    ASSERT_TRUE(modeltest::waitFor([&] { return asked && told.size() == 2; }));
    EXPECT_EQ(told.last(), DesktopFileManager::nothingOpensText("/tmp/y.pdf")) << "a file that opens is not talked about";
}

// A report is handed to the desktop by its opener (xdg-open), started from the launcher process
// like every other child and off the GUI thread, with the file's URL, in a session of its own (what
// it opens stays when the program ends); an opener that says nothing opens the file is told in the
// window.
TEST(Questions, AReportIsOpenedByTheDesktopsOpenerFromTheLauncher)
{
    const pid_t launcher = tarvo::ChildLauncher::pid();
    if (launcher <= 0) GTEST_SKIP() << "no launcher process here";
    tarvotest::TempDir tmp;
    const QString opener = tmp.file("bin/xdg-open");
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(tmp.file("bin")) + ":" + path);
    struct Case {
        int status;
        bool told;
    };
    for (const Case c : {Case {0, false}, Case {3, true}}) {
        SCOPED_TRACE(c.status);
        const QString record = tmp.file(QStringLiteral("opened-%1").arg(c.status));
        tarvotest::writeFile(opener, QStringLiteral("#!/bin/sh\necho \"$PPID $(cut -d' ' -f6 /proc/$$/stat) $$ $*\" > %1.tmp\n"
                                                    "mv %1.tmp %1\nexit %2\n")
                                         .arg(record)
                                         .arg(c.status)
                                         .toUtf8());
        QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString report = tmp.file(QStringLiteral("A001 report %1.pdf").arg(c.status));
        QStringList told;
        DesktopFileManager files;
        files.tell = [&](const QString& text) { told << text; };
        files.openFile(report);
        ASSERT_TRUE(modeltest::waitFor([&] { return QFile::exists(record); }, 120000)) << "the opener never ran";
        const QList<QByteArray> words = tarvotest::readFile(record).trimmed().split(' ');
        ASSERT_EQ(words.size(), 4) << tarvotest::readFile(record).toStdString();
        EXPECT_EQ(words[0].toInt(), launcher) << "not started by the launcher";
        EXPECT_EQ(words[1], words[2]) << "not in a session of its own";
        EXPECT_EQ(words[3], QUrl::fromLocalFile(report).toEncoded());
        if (c.told) {
            ASSERT_TRUE(modeltest::waitFor([&] { return !told.isEmpty(); }));
            EXPECT_EQ(told, QStringList({DesktopFileManager::nothingOpensText(report)}));
        }
    }
    qputenv("PATH", path);
}

// The sound of a finished job is played by a player started from the launcher process, like every
// other child: a disk that hangs with a file of ours open cannot hold the window at its start.
TEST(DesktopAlerts, TheSoundPlayerIsStartedByTheLauncher)
{
    tarvotest::TempDir tmp;
    const QString played = tmp.file("played");
    const QString player = tmp.file("bin/canberra-gtk-play");
    tarvotest::writeFile(player, QStringLiteral("#!/bin/sh\necho \"$PPID $*\" > %1.tmp\nmv %1.tmp %1\n").arg(played).toUtf8());
    QFile::setPermissions(player, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(tmp.file("bin")) + ":" + path);
    DesktopAlerts().play(Alerts::Sound::complete);
    qputenv("PATH", path);
    ASSERT_TRUE(tarvotest::pollUntil([&] { return QFile::exists(played); }, 120000)) << "the player never ran";
    const pid_t launcher = tarvo::ChildLauncher::pid();
    ASSERT_GT(launcher, 0);
    EXPECT_EQ(QString::fromUtf8(tarvotest::readFile(played)).trimmed(), QStringLiteral("%1 -i complete").arg(launcher));
}

// A launcher that does not serve holds the player's start for up to its bound: the window asks for
// the sound and goes on at once, and handles its events while the start still waits. A second
// sound asked for meanwhile does not queue up behind it.
TEST(DesktopAlerts, TheWindowGoesOnWhileTheSoundsStartWaitsForALauncher)
{
    tarvotest::TempDir tmp;
    const QString player = tmp.file("bin/canberra-gtk-play");
    tarvotest::writeFile(player, "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(player, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(tmp.file("bin")) + ":" + path);

    // The start as a launcher that does not answer makes it: held until the test lets it go.
    std::mutex gate;
    std::condition_variable changed;
    bool released = false;
    int entered = 0;
    int returned = 0;
    QList<QByteArrayList> asked;
    std::optional<bool> onGuiThread;
    const auto held = [&](const tarvo::LaunchedChild::Program& program) {
        std::unique_lock lock(gate);
        ++entered;
        asked.append(program.arguments);
        onGuiThread = QThread::currentThread() == qApp->thread();
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        ++returned;
        changed.notify_all();
        return false;
    };
    const auto release = [&] {
        std::lock_guard lock(gate);
        released = true;
        changed.notify_all();
    };
    struct Released {
        std::function<void()> release;
        ~Released() { release(); }
    } always {release};

    DesktopAlerts alerts(held);
    // Returns while the start is held (the old way, it would wait in the start for good here).
    alerts.play(Alerts::Sound::complete);
    {
        std::unique_lock lock(gate);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::minutes(2), [&] { return entered == 1; })) << "never started";
        EXPECT_EQ(onGuiThread, std::optional<bool>(false)) << "the player was started on the window's thread";
        EXPECT_EQ(returned, 0);
    }
    // The window's thread handles its events meanwhile, and another sound does not wait either.
    bool handled = false;
    QTimer::singleShot(0, qApp, [&] { handled = true; });
    EXPECT_TRUE(modeltest::waitFor([&] { return handled; }, 120000));
    alerts.play(Alerts::Sound::error);
    {
        std::lock_guard lock(gate);
        EXPECT_EQ(returned, 0) << "the start was let go before the window went on";
    }
    qputenv("PATH", path);

    release();
    {
        std::unique_lock lock(gate);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::minutes(2), [&] { return returned == entered; }));
        EXPECT_EQ(entered, 1) << "a sound asked for while the one before waited queued up behind it";
        ASSERT_EQ(asked.size(), 1);
        EXPECT_EQ(asked[0].mid(1), QByteArrayList({"-i", "complete"}));
    }
}
