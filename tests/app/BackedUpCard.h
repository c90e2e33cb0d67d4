#pragma once
// A card backed up through the real model onto two disks of its own ("disk1", "disk2"), its backup
// and everything after it (the day reports) ended: where the tests of what the model and the
// window say of a card after its backup begin.
#include "JobsHarness.h"
#include "UiHarness.h"

#include <gtest/gtest.h>

namespace modeltest {

class BackedUpCard : public ::testing::Test {
protected:
    void SetUp() override { m = &h.make(); }

    // Backs up a card of `files` clips of `size` bytes and waits for the end of all of it; false
    // where it could not be (the test is then skipped, mounting refused here, or failed).
    bool backUp(const QString& name, int files, int64_t size)
    {
        card = h.card(name, files, size);
        d1 = h.tmp.file("disk1");
        d2 = h.tmp.file("disk2");
        item = h.startOnTwoDisks(card);
        if (!item) return false;
        const bool ended = h.until([&] { return item->isFinished() && !m->anyBusy() && m->dayReportsRunning() == 0; });
        EXPECT_TRUE(ended) << "the backup did not end";
        return ended;
    }

    // Waits until the card's tile line holds `text`; false (with what it says) when it never did.
    ::testing::AssertionResult tileSays(const QString& text)
    {
        std::optional<std::pair<QString, tarvo::HistoryTone>> line;
        if (waitFor([&] {
                line = m->historyLine(card);
                return line && line->first.contains(text);
            }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the tile says: " << (line ? line->first.toStdString() : "nothing");
    }

    // The main window over the model, as wide as a laptop's screen, reads `line` whole on the
    // card's tile, with no warning of the QML engine; its picture is kept as `shot` where
    // KESTRIX_SHOTS names a folder.
    void expectWindowShows(const QString& line, const QString& shot)
    {
        uitest::WindowHarness w(m);
        QString error;
        ASSERT_TRUE(w.load(&error)) << error.toStdString();
        w.window()->resize(1400, 820);
        w.settle();
        QStringList names;
        for (const auto& n : w.accessibleNodes()) names << n.name;
        EXPECT_TRUE(names.contains(line)) << names.join(" | ").toStdString();
        if (const QByteArray dir = qgetenv("KESTRIX_SHOTS"); !dir.isEmpty())
            w.grab().save(QString::fromLocal8Bit(dir) + "/" + shot);
        EXPECT_TRUE(w.warnings().isEmpty()) << w.warnings().join("\n").toStdString();
    }

    JobsHarness h;
    tarvoapp::AppModel* m = nullptr;
    QString card, d1, d2;
    std::shared_ptr<tarvoapp::JobItem> item;
};

} // namespace modeltest
