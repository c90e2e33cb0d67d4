// The flow layout's rules, and the layout as a Qt Quick item.
#include "items/FlowLayout.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

using tarvoapp::FlowLayout;

namespace {
std::vector<QSizeF> sizes(std::initializer_list<std::pair<double, double>> list)
{
    std::vector<QSizeF> out;
    for (auto [w, h] : list) out.emplace_back(w, h);
    return out;
}
// Keeps just the child indices of each row, so the expected lines can be written as nested lists.
std::vector<std::vector<int>> lines(const std::vector<FlowLayout::Row>& rows)
{
    std::vector<std::vector<int>> out;
    for (const auto& r : rows) out.push_back(r.items);
    return out;
}
} // namespace

TEST(UiFlowLayout, Lines)
{
    // With a spacing of 4 the first two need 40 + 4 + 50 = 94: they share a line at width 94 but
    // not at 93. There the second joins the third instead, at 50 + 4 + 30 = 84.
    const auto three = sizes({{40, 20}, {50, 24}, {30, 16}});
    struct Case {
        const char* what;
        std::vector<QSizeF> children;
        double width;
        std::vector<std::vector<int>> lines;
        // The widest line by the line heights with 4 between them. It can exceed the offered
        // width: a lone child of 120 in 100 still reports 120, and at width 0 the widest child
        // gives 50.
        QSizeF size;
    } cases[] = {
        {"no children", {}, 100, {}, {0, 0}},
        {"exactly fits", three, 94, {{0, 1}, {2}}, {94, 24 + 4 + 16}},
        {"one short", three, 93, {{0}, {1, 2}}, {84, 20 + 4 + 24}},
        {"too wide stands alone", sizes({{120, 10}}), 100, {{0}}, {120, 10}},
        {"too wide between others", sizes({{30, 10}, {120, 12}, {30, 10}}), 100, {{0}, {1}, {2}}, {120, 10 + 4 + 12 + 4 + 10}},
        {"unbounded", three, FlowLayout::unbounded, {{0, 1, 2}}, {40 + 4 + 50 + 4 + 30, 24}},
        {"zero width", three, 0, {{0}, {1}, {2}}, {50, 20 + 4 + 24 + 4 + 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Lines and size come from separate calls, so the two have to agree on where a line
        // breaks.
        EXPECT_EQ(lines(FlowLayout::arrange(c.children, 4, c.width)), c.lines);
        EXPECT_EQ(FlowLayout::sizeThatFits(c.children, 4, c.width), c.size);
    }
}

TEST(UiFlowLayout, PlacesFromTheLeftAndCentresLowChildrenInTheirLine)
{
    // The rectangle has no height, yet the second line is still placed: only its corner and width
    // count.
    const auto placed = FlowLayout::place(sizes({{40, 20}, {50, 32}, {30, 16}}), 4, QRectF(10, 5, 94, 0));
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_DOUBLE_EQ(placed[0].x, 10);
    EXPECT_DOUBLE_EQ(placed[0].y, 5 + 6);  // 20 high in a 32-high line
    // The first child's 40 and the gap of 4 lie to the left.
    EXPECT_DOUBLE_EQ(placed[1].x, 10 + 44);
    EXPECT_DOUBLE_EQ(placed[1].y, 5);
    EXPECT_DOUBLE_EQ(placed[2].x, 10);  // the next line starts at the left edge
    EXPECT_DOUBLE_EQ(placed[2].y, 5 + 32 + 4);
    EXPECT_DOUBLE_EQ(placed[2].width, 30);
}

TEST(UiFlowLayout, QuickItemLaysOutItsChildren)
{
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    // The rectangles have only implicit sizes, and the layout has no height of its own, so both
    // must come from the item under test.
    component.setData(R"(
import QtQuick
import QtQuick.Window
import Kestrix
Window {
    width: 200; height: 100; visible: true
    property alias flow: flow
    FlowLayout {
        id: flow
        spacing: 4
        width: 94
        Rectangle { implicitWidth: 40; implicitHeight: 20 }
        Rectangle { implicitWidth: 50; implicitHeight: 24 }
        Rectangle { implicitWidth: 30; implicitHeight: 16 }
    }
}
)", QUrl());
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_TRUE(window) << component.errorString().toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 20000));
    auto* flow = qobject_cast<FlowLayout*>(window->property("flow").value<QObject*>());
    ASSERT_TRUE(flow);
    // Layout runs in the polish before the next frame.
    QElapsedTimer t;
    // The content width is 0 until the first layout has run, which makes it the sign to wait for.
    t.start();
    while (flow->contentWidth() == 0 && t.elapsed() < 20000) QTest::qWait(20);
    const auto kids = flow->childItems();
    ASSERT_EQ(kids.size(), 3);
    EXPECT_EQ(kids[1]->position(), QPointF(44, 0));
    // 20 high in a line of 24, so 2 down from the top.
    EXPECT_EQ(kids[0]->position(), QPointF(0, 2));
    // The second line begins at 24 + 4.
    EXPECT_EQ(kids[2]->position(), QPointF(0, 28));
    EXPECT_EQ(flow->contentWidth(), 94);
    EXPECT_EQ(flow->contentHeight(), 24 + 4 + 16);
    // Without a height set from outside, the item takes that of its content.
    EXPECT_EQ(flow->height(), 24 + 4 + 16);

    // A child that grows moves the others at once.
    kids[0]->setImplicitWidth(60);
    // Now 60 + 4 + 50 = 114 exceeds 94, so the second child must leave the first line; its y
    // moving off 0 shows that the new layout has run.
    t.restart();
    while (kids[1]->y() == 0 && t.elapsed() < 20000) QTest::qWait(20);
    // The first line is only 20 high now, so the second starts at 20 + 4.
    EXPECT_EQ(kids[1]->position(), QPointF(0, 24));
    // Beside the 50 wide child and a gap of 4, and centred in a line of 24, which puts it at 28
    // again.
    EXPECT_EQ(kids[2]->position(), QPointF(54, 24 + (24 - 16) / 2));
}
