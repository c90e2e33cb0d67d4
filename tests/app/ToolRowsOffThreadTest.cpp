// A tool chosen on a disk that does not answer (a FUSE disk whose daemon hangs, a dead share)
// freezes neither the start of the program, nor a save of the settings, nor the settings screen's
// tool rows: the tools are looked for off the GUI thread, and the row says that the chosen file
// is not used because its disk does not answer.

#include "ModelFixtures.h"

#include "model/SettingsModel.h"

#include "settings/SettingsStore.h"
#include "support/DeadDisk.h"
#include "support/GateCard.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;

namespace {

class ToolRowsOffThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
        tarvotest::writeFile(tmp.file("dead-files/bin/ffmpeg"), "#!/bin/sh\n");
        QFile::setPermissions(tmp.file("dead-files/bin/ffmpeg"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        gate = std::make_unique<tarvotest::GateCard>(tmp.file("dead-files"), tmp.file("dead"), tmp.file("hold"),
                                                     tarvotest::GateCard::Stall::stat);
        ASSERT_TRUE(gate->waitMounted(60000)) << gate->log().toStdString();
        chosen = tmp.file("dead/bin/ffmpeg");
    }

    void make()
    {
        AppModel::Services s = quietServices(tmp.path(), storage, pickers, &luts);
        // The engine's own look over no search folders: the chosen file is asked about.
        s.resolveTools = [](const tarvo::ExternalTools& t) { return t.resolved({}, {}); };
        model = std::make_unique<AppModel>(s, false);
    }

    QVariantMap row(int i) const { return model->settingsForm()->toolList().value(i).toMap(); }
    QString refusedText() const { return chosen + QStringLiteral(" is not used \u2014 its disk does not answer"); }
    bool stillDead() const { return QFile::exists(tmp.file("hold")); }

    tarvotest::TempDir tmp;
    std::shared_ptr<MemoryStorage> storage = std::make_shared<MemoryStorage>();
    std::shared_ptr<ScriptedPickers> pickers = std::make_shared<ScriptedPickers>();
    tarvo::LutCatalog luts;
    // The gate before the model: the model goes first.
    std::unique_ptr<tarvotest::GateCard> gate;
    std::unique_ptr<AppModel> model;
    QString chosen;
};

} // namespace

TEST_F(ToolRowsOffThread, TheStartAndTheRowsDoNotWaitOnTheDiskOfAChosenTool)
{
    tarvo::AppSettings s;
    s.autoDestinations = false;
    s.tools.ffmpeg = chosen;
    storage->stored = tarvo::SettingsStore::encode(s);
    deaddisk::Watchdog dog(*gate, deaddisk::watchdogMs);
    make();
    // Before the first look is in, the rows say what they say of a tool not found.
    EXPECT_EQ(row(0).value("pathLine").toString(), QStringLiteral("not found"));
    EXPECT_EQ(row(0).value("refused").toString(), QString());
    EXPECT_EQ(model->settingsForm()->toolsNotice(), QString()) << "nothing is said of tools not looked for yet";
    EXPECT_FALSE(dog.fired()) << "the start or the rows waited on the disk of the chosen tool";

    ASSERT_TRUE(waitFor([&] { return model->toolsKnown() && !model->resolvingTools(); }, 60000));
    EXPECT_FALSE(dog.fired()) << "the look for the tools waited on the disk of the chosen tool";
    EXPECT_TRUE(stillDead()) << "the disk answered before the rows were worked out";
    EXPECT_EQ(row(0).value("refused").toString(), refusedText());
    EXPECT_EQ(row(0).value("pathLine").toString(), QStringLiteral("not found"));
    EXPECT_FALSE(row(0).value("found").toBool());
    EXPECT_EQ(row(1).value("refused").toString(), QString());
    EXPECT_FALSE(model->tools().ffmpeg) << "a file on a disk that does not answer is never run";
}

TEST_F(ToolRowsOffThread, ChoosingAToolOnADiskThatDoesNotAnswerDoesNotFreezeTheWindow)
{
    make();
    ASSERT_TRUE(waitFor([&] { return model->toolsKnown() && !model->resolvingTools(); }));
    deaddisk::Watchdog dog(*gate, deaddisk::watchdogMs);
    QSignalSpy toolsChanged(model.get(), &AppModel::toolsChanged);
    pickers->files.push_back(chosen);
    model->pickTool(QStringLiteral("ffmpeg"));
    EXPECT_EQ(model->settings().tools.ffmpeg, std::optional<QString>(chosen)) << "the choice is stored";
    const QVariantList rows = model->settingsForm()->toolList();
    EXPECT_EQ(rows.size(), 5);
    EXPECT_FALSE(dog.fired()) << "the save or the rows waited on the disk of the chosen tool";

    ASSERT_TRUE(waitFor([&] { return !model->resolvingTools(); }, 60000));
    EXPECT_FALSE(dog.fired());
    EXPECT_TRUE(stillDead());
    EXPECT_EQ(row(0).value("refused").toString(), refusedText());
    EXPECT_GE(toolsChanged.count(), 1) << "the new reason was not published";

    // The reason itself, asked off the GUI thread, never waits on the disk either.
    EXPECT_EQ(SettingsTexts::toolRefusal(chosen), refusedText());
    EXPECT_FALSE(dog.fired());
}
