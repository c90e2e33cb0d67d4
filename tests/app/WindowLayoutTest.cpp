// The main window's sizes and states measured in its item tree, offscreen over the fake model:
// the setup column's margins, the top bar's pill, the empty queue's title in the narrowest column,
// the start bar's summary after the model fills, and the after-copy marks as a screen reader finds them.
#include "UiHarness.h"

#include <QAccessibleInterface>
#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

using namespace uitest;

namespace {

class WindowLayout : public ::testing::Test {
protected:
    void load()
    {
        QString error;
        ASSERT_TRUE(h.load(&error)) << error.toStdString();
    }
    // `item`'s rectangle in the coordinates of `in`.
    static QRectF rectIn(QQuickItem* item, QQuickItem* in)
    {
        return item->mapRectToItem(in, QRectF(0, 0, item->width(), item->height()));
    }
    WindowHarness h;
};

TEST_F(WindowLayout, TheSetupStepsSit22BelowTheTopAndEnd16AboveTheStartBar)
{
    load();
    if (HasFatalFailure()) return;
    QQuickItem* steps = h.item(QStringLiteral("setupSteps"));
    QQuickItem* cards = h.item(QStringLiteral("cardsStep"));
    QQuickItem* after = h.item(QStringLiteral("afterCopyStep"));
    ASSERT_TRUE(steps && cards && after);
    EXPECT_EQ(rectIn(cards, steps).top(), 22);
    EXPECT_EQ(steps->height() - rectIn(after, steps).bottom(), 16);
    // The steps keep 22 at the sides too.
    EXPECT_EQ(rectIn(cards, steps).left(), 22);
    EXPECT_EQ(steps->width() - rectIn(cards, steps).right(), 22);
}

TEST_F(WindowLayout, TheQueuePillKeepsItsOwnHeightCentredInTheBar)
{
    load();
    if (HasFatalFailure()) return;
    h.model.set("queueCounts", QVariantList {1, 0, 2});
    h.settle();
    QQuickItem* pill = h.item(QStringLiteral("queuePill"));
    QQuickItem* bar = h.item(QStringLiteral("topBar"));
    ASSERT_TRUE(pill && bar);
    // Its text (12 px) and 4 above and below: a pill, not a 34-high slab.
    EXPECT_EQ(pill->height(), pill->implicitHeight());
    EXPECT_LT(pill->height(), 30);
    EXPECT_GT(pill->height(), 12 + 8 - 1);
    const QRectF r = rectIn(pill, bar);
    EXPECT_NEAR(r.center().y(), bar->height() / 2, 0.5);
}

TEST_F(WindowLayout, TheEmptyQueueTitleWrapsInTheNarrowestColumnAndKeepsTheDiskCount)
{
    load();
    if (HasFatalFailure()) return;
    h.window()->resize(h.window()->minimumSize());
    QVariantMap info = h.model.emptyQueue;
    info["title"] = QString::fromUtf8("Ready \u2014 A017_C004_1213QX_UNIT_B_CAMERA_2 to 2 disks");
    h.model.set("emptyQueue", info);
    h.settle();
    QQuickItem* title = h.item(QStringLiteral("emptyQueueTitle"));
    QQuickItem* box = h.item(QStringLiteral("emptyQueue"));
    ASSERT_TRUE(title && box);
    ASSERT_GT(title->implicitWidth(), title->width()) << "the title must be longer than the column for this case";
    EXPECT_FALSE(title->property("truncated").toBool());
    EXPECT_GE(title->property("lineCount").toInt(), 2);
    // The wrapped title stays inside its box.
    EXPECT_LE(rectIn(title, box).bottom(), box->height());
}

// The model fills right after the window is loaded (a restart with cards in the readers): the
// size stands after the counts, never under them.
TEST_F(WindowLayout, TheStartSummaryTextsDoNotOverlapAfterTheModelFills)
{
    struct Case {
        const char* what;
        bool before;  // filled before the window loads, else just after
    };
    for (const Case c : {Case {"filled before loading", true}, Case {"filled after loading", false}}) {
        SCOPED_TRACE(c.what);
        WindowHarness w;
        const auto fill = [&] {
            w.model.selectedCount = 1;
            w.model.startCounts = QString::fromUtf8("1 card \u2192 2 disks");
            w.model.startSize = QString::fromUtf8(" \u00b7 287 MB");
            w.model.startEstimateText = QStringLiteral("about 1 min");
            w.model.canStart = true;
            Q_EMIT w.model.changed();
        };
        if (c.before) fill();
        QString error;
        ASSERT_TRUE(w.load(&error)) << error.toStdString();
        if (!c.before) fill();
        w.settle();
        QQuickItem* counts = w.item(QStringLiteral("startCounts"));
        QQuickItem* size = w.item(QStringLiteral("startSize"));
        ASSERT_TRUE(counts && size);
        EXPECT_EQ(counts->property("text").toString(), QString::fromUtf8("1 card \u2192 2 disks"));
        EXPECT_GE(counts->width(), counts->implicitWidth());
        const QRectF a = rectIn(counts, counts->parentItem());
        const QRectF b = rectIn(size, counts->parentItem());
        EXPECT_LE(a.right(), b.left() + 0.5) << "counts end at " << a.right() << ", size starts at " << b.left();
        EXPECT_GE(b.width(), size->implicitWidth());
    }
}

TEST_F(WindowLayout, AfterCopyMarksAreCheckBoxesWithTheirState)
{
    load();
    if (HasFatalFailure()) return;
    QVariantList rows = h.model.afterCopyRows;
    ASSERT_EQ(rows.size(), 5);
    for (const bool flip : {false, true}) {
        SCOPED_TRACE(flip ? "each row switched over" : "as the settings are");
        if (flip) {
            for (QVariant& r : rows) {
                QVariantMap m = r.toMap();
                m["on"] = !m.value("on").toBool();
                r = m;
            }
            h.model.set("afterCopyRows", rows);
            h.settle();
        }
        for (const QVariant& r : rows) {
            const QVariantMap row = r.toMap();
            const QString kind = row.value("kind").toString();
            QQuickItem* mark = h.item(QStringLiteral("mark_") + kind);
            ASSERT_TRUE(mark) << kind.toStdString();
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(mark);
            ASSERT_TRUE(iface) << kind.toStdString();
            EXPECT_EQ(iface->role(), QAccessible::CheckBox) << kind.toStdString();
            EXPECT_TRUE(iface->state().checkable) << kind.toStdString();
            EXPECT_EQ(bool(iface->state().checked), row.value("on").toBool()) << kind.toStdString();
            EXPECT_EQ(mark->isEnabled(), row.value("markEnabled").toBool()) << kind.toStdString();
        }
    }
}

} // namespace
