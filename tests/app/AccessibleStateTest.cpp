// The window's controls as a screen reader meets them: a greyed-out button is heard as disabled,
// also inside a disabled part of the window, and cannot be pressed through the reader; a change
// of the enabled state is announced; the after-copy marks read as check boxes with their state;
// and each control sits in the tree under the window.
#include "UiHarness.h"

#include <QAccessible>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace uitest;

namespace {

class AccessibleState : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(h.load(&error)) << error.toStdString();
    }
    QAccessibleInterface* control(const QString& objectName)
    {
        QQuickItem* it = h.item(objectName);
        return it ? QAccessible::queryAccessibleInterface(it) : nullptr;
    }
    QAccessibleInterface* startButton() { return control(QStringLiteral("startButton")); }
    void setCanStart(bool on)
    {
        h.model.set("canStart", on);
        h.settle();
    }
    // The first node of the window's tree with this role and name, found the way a screen
    // reader walks it: from the window's interface through each node's children.
    QAccessibleInterface* find(QAccessible::Role role, const QString& name)
    {
        std::function<QAccessibleInterface*(QAccessibleInterface*, int)> walk =
            [&](QAccessibleInterface* node, int depth) -> QAccessibleInterface* {
            if (!node || depth > 64) return nullptr;
            if (node->role() == role && node->text(QAccessible::Name) == name) return node;
            for (int i = 0; i < node->childCount(); ++i)
                if (QAccessibleInterface* found = walk(node->child(i), depth + 1)) return found;
            return nullptr;
        };
        return walk(QAccessible::queryAccessibleInterface(h.window()), 0);
    }
    // A button made for the test inside the window, with a press handler of its own as a
    // control may declare in QML; `clicks` counts its clicks.
    QQuickItem* buttonWithPressHandler()
    {
        QQmlComponent c(qmlEngine(h.window()));
        c.setData("import QtQuick\nimport QtQuick.Templates as T\n"
                  "T.AbstractButton { objectName: \"probeButton\"; width: 40; height: 20\n"
                  "  Accessible.role: Accessible.Button; Accessible.name: \"Probe\"\n"
                  "  Accessible.onPressAction: clicked() }",
                  QUrl());
        auto* button = qobject_cast<QQuickItem*>(c.create());
        if (!button) return nullptr;
        button->setParent(h.window());
        button->setParentItem(h.window()->contentItem());
        h.settle();
        return button;
    }
    static QAccessibleActionInterface* actions(QAccessibleInterface* iface)
    {
        return iface ? iface->actionInterface() : nullptr;
    }
    WindowHarness h;
};

TEST_F(AccessibleState, StartButtonIsHeardDisabledUntilTheStartIsReady)
{
    QAccessibleInterface* start = startButton();
    ASSERT_TRUE(start);
    EXPECT_EQ(start->role(), QAccessible::Button);
    EXPECT_EQ(start->text(QAccessible::Name), QStringLiteral("Start offload"));
    // No card: the button is drawn greyed out, and the reader says so.
    ASSERT_FALSE(h.item(QStringLiteral("startButton"))->isEnabled());
    EXPECT_TRUE(start->state().disabled);
    EXPECT_FALSE(start->state().invisible);
    ASSERT_TRUE(actions(start));
    EXPECT_TRUE(actions(start)->actionNames().isEmpty()) << actions(start)->actionNames().join(',').toStdString();

    setCanStart(true);
    EXPECT_FALSE(start->state().disabled);
    EXPECT_TRUE(actions(start)->actionNames().contains(QAccessibleActionInterface::pressAction()));
    EXPECT_TRUE(start->state().focusable);

    setCanStart(false);
    EXPECT_TRUE(start->state().disabled);
}

TEST_F(AccessibleState, TheReaderWalkingTheTreeMeetsTheSameState)
{
    QAccessibleInterface* start = find(QAccessible::Button, QStringLiteral("Start offload"));
    ASSERT_TRUE(start);
    EXPECT_EQ(start->object(), h.item(QStringLiteral("startButton")));
    EXPECT_TRUE(start->state().disabled);
    setCanStart(true);
    EXPECT_FALSE(find(QAccessible::Button, QStringLiteral("Start offload"))->state().disabled);
}

TEST_F(AccessibleState, ADisabledButtonCannotBePressedThroughTheReader)
{
    QAccessibleInterface* start = startButton();
    ASSERT_TRUE(actions(start));
    actions(start)->doAction(QAccessibleActionInterface::pressAction());
    h.settle();
    EXPECT_EQ(h.model.startCalls, 0);

    // Ready: the same press starts, once.
    setCanStart(true);
    actions(start)->doAction(QAccessibleActionInterface::pressAction());
    h.settle();
    EXPECT_EQ(h.model.startCalls, 1);
}

TEST_F(AccessibleState, AControlInsideADisabledPartOfTheWindowIsDisabled)
{
    setCanStart(true);
    QAccessibleInterface* start = startButton();
    ASSERT_TRUE(start);
    ASSERT_FALSE(start->state().disabled);
    QQuickItem* column = h.item(QStringLiteral("setupColumn"));
    ASSERT_TRUE(column);
    column->setEnabled(false);
    h.settle();
    EXPECT_TRUE(start->state().disabled);
    actions(start)->doAction(QAccessibleActionInterface::pressAction());
    h.settle();
    EXPECT_EQ(h.model.startCalls, 0);
    column->setEnabled(true);
    h.settle();
    EXPECT_FALSE(start->state().disabled);
}

TEST_F(AccessibleState, AControlsOwnPressHandlerRunsOnceAndNeverWhileDisabled)
{
    QQuickItem* button = buttonWithPressHandler();
    ASSERT_TRUE(button);
    QSignalSpy clicks(button, SIGNAL(clicked()));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(button);
    ASSERT_TRUE(actions(iface));
    actions(iface)->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicks.count(), 1);
    button->setEnabled(false);
    EXPECT_TRUE(iface->state().disabled);
    actions(iface)->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicks.count(), 1) << "a disabled control ran its press handler";
    delete button;
}

TEST_F(AccessibleState, AfterCopyMarksReadAsCheckBoxesWithTheirStateAndEnabling)
{
    const QVariantList rows = h.model.afterCopyRows;
    ASSERT_FALSE(rows.isEmpty());
    bool sawDisabled = false;
    for (const QVariant& r : rows) {
        const QVariantMap row = r.toMap();
        const QString kind = row.value("kind").toString();
        SCOPED_TRACE(kind.toStdString());
        QAccessibleInterface* mark = control(QStringLiteral("mark_") + kind);
        ASSERT_TRUE(mark);
        EXPECT_EQ(mark->role(), QAccessible::CheckBox);
        EXPECT_EQ(mark->text(QAccessible::Name), row.value("label").toString());
        EXPECT_TRUE(mark->state().checkable);
        EXPECT_EQ(bool(mark->state().checked), row.value("on").toBool());
        EXPECT_EQ(bool(mark->state().disabled), !row.value("markEnabled").toBool());
        sawDisabled = sawDisabled || !row.value("markEnabled").toBool();
    }
    EXPECT_TRUE(sawDisabled) << "no row with a disabled mark: the table no longer shows the fault";
}

TEST_F(AccessibleState, TogglingAMarkThroughTheReaderClicksIt)
{
    // The row's click asks the model; a toggle that only flipped the drawn mark would leave the
    // setting as it was while the reader announced it changed.
    QVariantMap enabledRow;
    for (const QVariant& r : h.model.afterCopyRows)
        if (r.toMap().value("markEnabled").toBool()) {
            enabledRow = r.toMap();
            break;
        }
    ASSERT_FALSE(enabledRow.isEmpty());
    QQuickItem* mark = h.item(QStringLiteral("mark_") + enabledRow.value("kind").toString());
    ASSERT_TRUE(mark);
    QSignalSpy clicks(mark, SIGNAL(clicked()));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(mark);
    ASSERT_TRUE(actions(iface));
    ASSERT_TRUE(actions(iface)->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    actions(iface)->doAction(QAccessibleActionInterface::toggleAction());
    h.settle();
    EXPECT_EQ(clicks.count(), 1);
    // The mark shows the model's setting, which the fake model leaves as it was.
    EXPECT_EQ(bool(iface->state().checked), enabledRow.value("on").toBool());
}

TEST_F(AccessibleState, AnEnabledChangeIsAnnounced)
{
    QAccessibleInterface* start = startButton();
    ASSERT_TRUE(start);
    // A screen reader is listening: the events reach this handler in its place.
    struct Heard {
        QObject* object;
        bool disabledChanged;
        bool disabledNow;
    };
    static std::vector<Heard> heard;
    heard.clear();
    const QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
        if (event->type() != QAccessible::StateChanged) return;
        const auto* change = static_cast<QAccessibleStateChangeEvent*>(event);
        QAccessibleInterface* iface = event->accessibleInterface();
        heard.push_back({event->object(), bool(change->changedStates().disabled), iface && iface->state().disabled});
    });
    QAccessible::setActive(true);
    if (!QAccessible::isActive()) {
        QAccessible::installUpdateHandler(previous);
        // Qt hands events on only while a platform bridge is active: on the offscreen platform
        // none is; under X11 with an AT-SPI bus (and QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1) it is,
        // and the run that sets one up for these tests says so.
        if (qEnvironmentVariableIsSet("KESTRIX_A11Y_BRIDGE")) FAIL() << "the accessibility bridge did not come up";
        GTEST_SKIP() << "no accessibility bridge is active on this platform";
    }
    setCanStart(true);
    setCanStart(false);
    QAccessible::setActive(false);
    QAccessible::installUpdateHandler(previous);

    std::vector<bool> startStates;
    for (const Heard& e : heard)
        if (e.object == start->object() && e.disabledChanged) startStates.push_back(e.disabledNow);
    EXPECT_EQ(startStates, (std::vector<bool>{false, true}));
}

TEST_F(AccessibleState, EachControlSitsUnderTheWindow)
{
    QAccessibleInterface* windowIface = QAccessible::queryAccessibleInterface(h.window());
    ASSERT_TRUE(windowIface);
    for (const QString& name : {QStringLiteral("startButton"), QStringLiteral("mark_verify")}) {
        SCOPED_TRACE(name.toStdString());
        QAccessibleInterface* node = control(name);
        ASSERT_TRUE(node);
        int depth = 0;
        while (node && node != windowIface && depth < 64) {
            QAccessibleInterface* up = node->parent();
            ASSERT_TRUE(up) << "the chain ends at " << node->text(QAccessible::Name).toStdString();
            // Each node is among its parent's children, where a reader walking down finds it.
            EXPECT_GE(up->indexOfChild(node), 0) << up->text(QAccessible::Name).toStdString();
            node = up;
            ++depth;
        }
        EXPECT_EQ(node, windowIface);
        EXPECT_EQ(control(name)->window(), h.window());
    }
}

} // namespace
