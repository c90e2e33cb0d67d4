// Words the window owes the user about what it cannot do, in the real window over the real model:
// the quit question while a disk holds a call names that disk (the program cannot end before it
// answers), and so does the note while the quit waits; a card listed while no helper process could
// ask the disks reads "Not checked", never "doesn't look like a card". Run offscreen and again on
// a real X server (the parent starts this program under xvfb-run with only these selected).

#include "ModelAppHarness.h"
#include "UiHarness.h"
#include "UiImageCompare.h"

#include "platform/DiskDoor.h"
#include "texts/CardTexts.h"
#include "texts/SetupTexts.h"
#include "texts/WindowText.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickWindow>

#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;
using namespace modelapp;

namespace {

constexpr const char* childFlag = "KESTRIX_HELDDISK_X11_CHILD";

QStringList shownTexts(const uitest::WindowHarness& w, const char* name)
{
    QStringList out;
    for (QQuickItem* i : uitest::shownItems(w.window()->contentItem(), QString::fromLatin1(name)))
        out << i->property("text").toString();
    return out;
}

bool readsText(const uitest::WindowHarness& w, const QString& text)
{
    for (const auto& n : w.accessibleNodes())
        if (n.name == text) return true;
    return false;
}

void keepShot(const uitest::WindowHarness& w, const QString& name)
{
    QString dir = qEnvironmentVariable("KESTRIX_SHOTS");
    if (dir.isEmpty()) dir = uitest::artifactFolder();
    QDir().mkpath(dir);
    const QString platform = QGuiApplication::platformName() == QStringLiteral("xcb") ? QStringLiteral("x11-") : QString();
    w.grab().save(dir + QLatin1Char('/') + platform + name);
}

} // namespace

TEST(QuitHeldDiskWindow, TheQuestionAndTheQuittingNoteNameTheDiskThatHoldsACall)
{
    Harness h;
    AppModel& m = h.make();
    auto work = std::make_shared<FakeWork>();
    m.addWork(work);
    uitest::WindowHarness w(&m, [&] { return m.shouldTerminate() == AppModel::TerminateReply::now; });
    QString error;
    ASSERT_TRUE(w.load(&error)) << error.toStdString();
    w.window()->resize(1400, 820);
    QDir().mkpath(h.tmp.file("disks/DEST_H"));
    auto held = tarvo::DiskDoor::of(h.tmp.file("disks/DEST_H"))->holdWhileBusy();
    ASSERT_TRUE(QuitFlow::heldDisks().contains(QStringLiteral("DEST_H")));
    const QString note = QuitText::note(QuitFlow::heldDisks());

    const QString question = QuitText::question(QuitFlow::heldDisks());
    ASSERT_TRUE(question.contains(QStringLiteral("disk DEST_H")) || question.contains(QStringLiteral("DEST_H and")) ||
                question.contains(QStringLiteral("DEST_H,")))
        << question.toStdString();

    // Closing the window asks, and the question and its note name the disk.
    w.window()->close();
    ASSERT_TRUE(waitFor([&] {
        w.settle();
        return m.quitAsking() && readsText(w, note) && readsText(w, question);
    })) << uitest::readNames(w).join(" | ").toStdString();
    keepShot(w, QStringLiteral("quit-question-held-disk.png"));

    // Quit: the note while the quit waits names it too.
    m.answerQuit(true);
    const QString quitting = QuitText::quitting(QuitFlow::heldDisks());
    EXPECT_TRUE(waitFor([&] {
        w.settle();
        return shownTexts(w, "messageText").contains(quitting);
    })) << shownTexts(w, "messageText").join(" | ").toStdString();
    keepShot(w, QStringLiteral("quitting-note-held-disk.png"));
    EXPECT_TRUE(w.warnings().isEmpty()) << w.warnings().join("\n").toStdString();
    held.reset();
    work->busy = false;
    m.tick();
}

TEST(QuitHeldDiskWindow, ACardNotAskedSaysNotCheckedOnItsTileUntilItIsAsked)
{
    Harness h;
    const QString a = folder(h.tmp, "media/A001");
    tarvo::VolumeItem unasked = volume(a, "A001", false, 0, 0);
    unasked.unread = unasked.unasked = true;
    unasked.isWritable = false;
    unasked.format = QStringLiteral("?");
    h.volumes->set({unasked});
    AppModel& m = h.make();
    h.rescan();
    uitest::WindowHarness w(&m);
    QString error;
    ASSERT_TRUE(w.load(&error)) << error.toStdString();
    w.window()->resize(1400, 820);
    w.settle();
    const auto tileSays = [&](const QString& text) {
        for (const auto& n : w.accessibleNodes())
            if (n.name.contains(text)) return true;
        return false;
    };
    // Once the card's reading is in, its tile's line says that it was not checked, and nothing
    // else: no size of a disk nothing could ask.
    EXPECT_TRUE(waitFor([&] {
        w.settle();
        return m.insights().contains(a) && !m.isInspecting(a) && readsText(w, DiskFormat::notCheckedNoHelper);
    })) << uitest::readNames(w).join(" | ").toStdString();
    EXPECT_FALSE(tileSays(CardTexts::notACard)) << uitest::readNames(w).join(" | ").toStdString();
    EXPECT_FALSE(tileSays(QStringLiteral("0 B"))) << uitest::readNames(w).join(" | ").toStdString();
    keepShot(w, QStringLiteral("card-tile-not-checked.png"));

    // The helper processes start again: the model's recheck lists the volume again.
    h.volumes->set({volume(a, "A001", true)});
    m.recheckDisks();
    EXPECT_TRUE(waitFor([&] {
        w.settle();
        return m.rescansPending() == 0 && !tileSays(QStringLiteral("Not checked"));
    })) << uitest::readNames(w).join(" | ").toStdString();
    EXPECT_FALSE(tileSays(CardTexts::notACard));
    keepShot(w, QStringLiteral("card-tile-asked-again.png"));
    EXPECT_TRUE(w.warnings().isEmpty()) << w.warnings().join("\n").toStdString();
}

TEST(QuitHeldDiskWindowX11, TheSameOnABareXServer)
{
    const uitest::X11Child child =
        uitest::runX11Child(childFlag, QStringLiteral("QuitHeldDiskWindow.*"), 600000);
    if (!child.skip.isEmpty()) GTEST_SKIP() << child.skip.toStdString();
    ASSERT_NE(child.exitCode, -1) << "the X11 run did not end: " << child.out.toStdString();
    EXPECT_EQ(child.exitCode, 0) << child.out.toStdString();
    EXPECT_TRUE(child.out.contains(QStringLiteral("[  PASSED  ] 2 tests"))) << child.out.toStdString();
}
