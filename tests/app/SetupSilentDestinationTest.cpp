// A destination whose disk does not answer is shown as such in the window: "Checking…" while its
// first answer is awaited, then "Disk does not answer" on its tile and in the start bar, never
// "Disk not connected" (the disk is there; it keeps the program's questions waiting).

#include "ModelFixtures.h"
#include "UiHarness.h"

#include "model/AppModel.h"
#include "model/setup/DestinationListModel.h"
#include "settings/SettingsStore.h"
#include "support/DeadDisk.h"
#include "support/GateCard.h"
#include "support/TestSupport.h"

#include <QAccessible>
#include <QDir>

#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;

namespace {

// Compares the whole accessible name, so a longer text that merely contains the words does not
// count. The nodes are fetched anew on each call, and callers settle the window first so that they
// reflect the model's latest state.
bool shows(const uitest::WindowHarness& h, const QString& text)
{
    for (const auto& n : h.accessibleNodes())
        if (n.role == QAccessible::StaticText && n.name == text) return true;
    return false;
}

void keepShot(const uitest::WindowHarness& h, const QString& name)
{
    // Without a value in the variable nothing is grabbed. The result of the save is ignored, so a
    // folder that cannot be written does not fail the test.
    if (const QByteArray dir = qgetenv("KESTRIX_SHOTS"); !dir.isEmpty())
        h.grab().save(QFile::decodeName(dir) + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace

TEST(SetupSilentDestination, ItsTileSaysThatItDoesNotAnswer)
{
    if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    tarvotest::TempDir tmp;
    QDir().mkpath(tmp.file("files"));
    tarvotest::GateCard gate(tmp.file("files"), tmp.file("dead"), tmp.file("hold"), tarvotest::GateCard::Stall::stat);
    ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();
    // Declared after the gate it is given, so it is destroyed before it.
    deaddisk::Watchdog watchdog(gate, deaddisk::watchdogMs);

    auto storage = std::make_shared<MemoryStorage>();
    tarvo::AppSettings s;
    s.destRoots = {tmp.file("dead")};
    // The destination is in the stored settings before the model is built, so no later settings
    // change is needed to add it.
    storage->stored = tarvo::SettingsStore::encode(s);
    tarvo::LutCatalog luts;
    AppModel model(quietServices(tmp.path(), storage, nullptr, &luts));
    DestinationListModel* list = model.destinations();
    // Reads row 0 afresh on each call, so the same lambda serves both states; it needs the row
    // awaited below.
    const auto role = [&](int r) { return list->data(list->index(0), r); };
    uitest::WindowHarness h(&model, [&model] { return model.shouldTerminate() == AppModel::TerminateReply::now; });
    QString error;
    ASSERT_TRUE(h.load(&error)) << error.toStdString();
    ASSERT_TRUE(waitFor([&] { return list->rowCount() == 1; }));
    // Before its first answer (which takes the whole bound): being checked, not missing.
    if (model.destinationInfo(tmp.file("dead")).checking) {
        EXPECT_EQ(role(DestinationListModel::StatusTextRole).toString(), QStringLiteral("Checking\u2026"));
        EXPECT_FALSE(role(DestinationListModel::MissingRole).toBool());
        h.settle();
        // Asked again because the first answer may arrive while the window settles, and
        // "Checking…" would then rightly be gone.
        if (model.destinationInfo(tmp.file("dead")).checking) {
            EXPECT_TRUE(shows(h, QStringLiteral("Checking\u2026")));
            keepShot(h, QStringLiteral("blame-tile-checking"));
        }
    }

    ASSERT_TRUE(waitFor([&] { return !model.destinationInfo(tmp.file("dead")).checking; }, 120000));
    // With a wait of 0 the stall must already have happened, which ties the texts below to the
    // silent disk.
    EXPECT_TRUE(gate.waitStalled(0)) << "the probe never reached the disk";
    EXPECT_EQ(role(DestinationListModel::StatusTextRole).toString(), QStringLiteral("Disk does not answer"));
    EXPECT_EQ(role(DestinationListModel::StatusToneRole).toString(), QStringLiteral("danger"));
    EXPECT_EQ(role(DestinationListModel::CompactTextRole).toString(), QStringLiteral("does not answer"));
    // The missing flag is now set here too, so only the wording tells this state from a disk that
    // is not connected.
    EXPECT_TRUE(role(DestinationListModel::MissingRole).toBool());
    h.settle();
    EXPECT_TRUE(shows(h, QStringLiteral("Disk does not answer")));
    EXPECT_FALSE(shows(h, QStringLiteral("Disk not connected")));
    keepShot(h, QStringLiteral("blame-tile-does-not-answer"));
    // Released only after the last check of the window, so none of them can meet a disk that
    // answers again.
    gate.release();
    EXPECT_FALSE(watchdog.fired());
}
