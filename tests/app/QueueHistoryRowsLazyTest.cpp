// A day with thousands of backed-up cards in the queue column's Today section and in the card
// history tab: only the rows in or near the visible part of the scroll view are made, the list
// keeps the height of all its rows, scrolling makes the rows that come into view with their
// cards, and their ticks, dismiss buttons and the keyboard reach them as before.
#include "UiHarness.h"

#include <QAccessible>
#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The fake model, with the two calls of a row recorded.
class RowCallsModel : public uitest::FakeAppModel {
    Q_OBJECT
public:
    QList<QPair<QString, bool>> ticked;
    QStringList dismissed;

    Q_INVOKABLE void setInSummary(const QString& id, bool on)
    {
        ticked.append({id, on});
        if (on) summarySelection.append(id);
        else summarySelection.removeAll(id);
        Q_EMIT changed();
    }
    Q_INVOKABLE void dismissHistoryEntry(const QString& id) { dismissed << id; }
};

constexpr int dayRows = 2000;

QString cardName(int i) { return QStringLiteral("C%1").arg(i + 1, 4, 10, QLatin1Char('0')); }

// A day of `count` cards, newest first; every 7th card and the last are unfinished (they can be
// put aside).
QVariantMap day(const QString& title, const QString& idPrefix, int count)
{
    QVariantList rows;
    for (int i = 0; i < count; ++i) {
        const bool unfinished = i % 7 == 3 || i == count - 1;
        rows << QVariantMap {{"id", idPrefix + QString::number(i)},
                             {"cardName", cardName(i)},
                             {"detail", QString::fromUtf8("12 files \u00B7 SHUTTLE-A")},
                             {"size", "4.0 GB"},
                             {"time", "14:03"},
                             {"status", unfinished ? "! unfinished" : QString::fromUtf8("\u2713 1 copy verified")},
                             {"tone", unfinished ? "warn" : "success"},
                             {"canDismiss", unfinished}};
    }
    return {{"title", title}, {"summary", QStringLiteral("%1 cards").arg(count)}, {"rows", rows}};
}

// Every item named `name` that exists under `root`, shown or not.
void collectAll(QQuickItem* root, const QString& name, QList<QQuickItem*>& out)
{
    if (!root) return;
    if (root->objectName() == name) out << root;
    for (QQuickItem* child : root->childItems()) collectAll(child, name, out);
}

// The entry of the day a row shows.
QVariant entryOf(QQuickItem* row)
{
    const QVariant entry = row->property("entry");
    return entry.isValid() ? entry : row->property("modelData");
}

// The index in the day of a row.
int placeOf(QQuickItem* row)
{
    const QVariant place = row->property("place");
    return place.isValid() ? place.toInt() : row->property("index").toInt();
}

QQuickItem* childNamed(QQuickItem* root, const QString& name)
{
    QList<QQuickItem*> out;
    collectAll(root, name, out);
    return out.isEmpty() ? nullptr : out.first();
}

// The rows are shown on the Queue tab (today's section) and on the card history tab.
class HistoryRowsLazy : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        model.todayDay = day("Today", "today-", dayRows);
        model.historyDayList = {model.todayDay, day("Yesterday", "yesterday-", 3)};
        model.queueTab = QString::fromLatin1(GetParam());
        QString error;
        ASSERT_TRUE(h.load(&error)) << error.toStdString();
        h.settle();
    }
    void TearDown() override
    {
        for (const QString& w : h.warnings()) ADD_FAILURE() << "QML warning: " << w.toStdString();
    }

    // The rows of today that exist.
    QList<QQuickItem*> rows() const
    {
        QList<QQuickItem*> all, out;
        collectAll(h.window()->contentItem(), QStringLiteral("historyRow"), all);
        for (QQuickItem* r : all)
            if (entryOf(r).toMap().value("id").toString().startsWith(QStringLiteral("today-"))) out << r;
        return out;
    }
    // The row of card `i`, if it exists.
    QQuickItem* row(int i) const
    {
        for (QQuickItem* r : rows())
            if (placeOf(r) == i) return r;
        return nullptr;
    }
    // The scroll view's own flickable, which holds the rows of today.
    QQuickItem* flickable() const
    {
        QQuickItem* r = rows().isEmpty() ? nullptr : rows().first();
        for (QQuickItem* p = r; p; p = p->parentItem())
            if (p->inherits("QQuickFlickable")) return p;
        return nullptr;
    }
    // The panel of today's rows (the first day of the history tab).
    QQuickItem* panel() const
    {
        QQuickItem* r = rows().isEmpty() ? nullptr : rows().first();
        for (QQuickItem* p = r; p; p = p->parentItem())
            if (p->property("rows").isValid() && p->property("app").isValid()) return p;
        return nullptr;
    }
    void click(QQuickItem* item)
    {
        ASSERT_TRUE(item);
        ASSERT_TRUE(item->isVisible());
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(h.window(), Qt::LeftButton, {}, centre.toPoint());
        h.settle();
    }
    bool reads(const QString& text, QAccessible::Role role) const
    {
        for (const auto& n : h.accessibleNodes())
            if (n.name == text && n.role == role) return true;
        return false;
    }

    RowCallsModel model;
    uitest::WindowHarness h {&model};
};

} // namespace

TEST_P(HistoryRowsLazy, TheFirstFrameMakesOnlyTheRowsInViewAndTheListKeepsItsFullHeight)
{
    const QList<QQuickItem*> made = rows();
    ASSERT_FALSE(made.isEmpty());
    QQuickItem* view = flickable();
    QQuickItem* list = panel();
    ASSERT_TRUE(view && list);
    const double rowHeight = made.first()->height();
    ASSERT_GT(rowHeight, 20);
    // What fits on the screen, and as much again for the rows made beyond its edges.
    const int fits = int(std::ceil(view->height() / rowHeight));
    EXPECT_LE(made.size(), 2 * fits + 4) << "rows made for a view of " << fits << " rows";
    EXPECT_EQ(made.size(), QSet<QQuickItem*>(made.begin(), made.end()).size());
    // The first card is there, read by a screen reader as an item of the list.
    ASSERT_TRUE(row(0));
    EXPECT_TRUE(reads(cardName(0), QAccessible::ListItem));
    // The list is as tall as all its rows, so the scroll bar spans the whole day.
    EXPECT_DOUBLE_EQ(list->height(), dayRows * rowHeight);
    EXPECT_GE(view->property("contentHeight").toDouble(), dayRows * rowHeight);
}

TEST_P(HistoryRowsLazy, ScrollingToTheEndMakesTheLastRowWhoseTickAndDismissReachTheModel)
{
    QQuickItem* view = flickable();
    ASSERT_TRUE(view);
    ASSERT_FALSE(row(dayRows - 1));
    // To the end of today's rows (the history tab has another day below them).
    QQuickItem* list = panel();
    ASSERT_TRUE(list);
    const QRectF inContent =
        list->mapRectToItem(view->property("contentItem").value<QQuickItem*>(), QRectF(0, 0, list->width(), list->height()));
    view->setProperty("contentY", inContent.bottom() - view->height() + 8);
    h.settle();

    QQuickItem* last = row(dayRows - 1);
    ASSERT_TRUE(last) << "the last row was not made by scrolling";
    EXPECT_TRUE(last->isVisible());
    EXPECT_TRUE(reads(cardName(dayRows - 1), QAccessible::ListItem));
    EXPECT_LE(rows().size(), 2 * int(std::ceil(view->height() / last->height())) + 4)
        << "the rows scrolled away are still there";
    EXPECT_FALSE(row(0));
    EXPECT_FALSE(childNamed(last, "historyRowLine")->isVisible()) << "the last row has no line below it";
    ASSERT_TRUE(row(dayRows - 2));
    EXPECT_TRUE(childNamed(row(dayRows - 2), "historyRowLine")->isVisible());

    // Its tick and its dismiss button reach the model with its card.
    const QString id = QStringLiteral("today-%1").arg(dayRows - 1);
    QQuickItem* tick = childNamed(last, "historyTick");
    click(tick);
    ASSERT_EQ(model.ticked.size(), 1);
    EXPECT_EQ(model.ticked.first(), qMakePair(id, true));
    EXPECT_TRUE(tick->property("checked").toBool());
    click(childNamed(last, "historyDismiss"));
    EXPECT_EQ(model.dismissed, QStringList {id});

    // A row made later follows the ticks the model holds.
    model.set("summarySelection", QStringList {id, QStringLiteral("today-1")});
    view->setProperty("contentY", 0);
    h.settle();
    ASSERT_TRUE(row(1));
    EXPECT_TRUE(childNamed(row(1), "historyTick")->property("checked").toBool());
    EXPECT_FALSE(childNamed(row(0), "historyTick")->property("checked").toBool());
}

// Tab walks the ticks and dismiss buttons row by row, past the rows made at the start: the window
// scrolls the control it reaches into view, which makes the rows beyond it.
TEST_P(HistoryRowsLazy, TabWalksTheRowsInOrderBeyondThoseMadeAtTheStart)
{
    const int madeAtStart = int(rows().size());
    QQuickItem* first = childNamed(row(0), "historyTick");
    ASSERT_TRUE(first);
    first->forceActiveFocus(Qt::TabFocusReason);
    h.settle();
    int at = 0;
    const int target = std::min(madeAtStart + 20, 200);
    while (at < target) {
        QTest::keyClick(h.window(), Qt::Key_Tab);
        QQuickItem* focused = h.window()->activeFocusItem();
        ASSERT_TRUE(focused);
        const QString name = focused->objectName();
        // The row the control is in.
        int place = -1;
        for (QQuickItem* p = focused; p; p = p->parentItem())
            if (p->objectName() == QStringLiteral("historyRow")) {
                place = placeOf(p);
                break;
            }
        ASSERT_NE(place, -1) << "Tab left the rows at row " << at << " for " << name.toStdString();
        if (name == QStringLiteral("historyDismiss")) {
            ASSERT_EQ(place, at) << "the dismiss button of another row";
            ASSERT_TRUE(at % 7 == 3 || at == dayRows - 1) << "a dismiss button on a finished card";
            continue;
        }
        ASSERT_EQ(name, QStringLiteral("historyTick"));
        ASSERT_EQ(place, at + 1) << "Tab skipped a row";
        at = place;
    }
    // The keyboard's row is in view.
    QQuickItem* focused = h.window()->activeFocusItem();
    QQuickItem* view = flickable();
    const QRectF r = focused->mapRectToItem(view, QRectF(0, 0, focused->width(), focused->height()));
    EXPECT_GE(r.top(), 0);
    EXPECT_LE(r.bottom(), view->height());
}

INSTANTIATE_TEST_SUITE_P(Tabs, HistoryRowsLazy, ::testing::Values("queue", "history"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

#include "QueueHistoryRowsLazyTest.moc"
