#pragma once
// What the problem card and verify card tests share besides the real model of JobsHarness.h: one
// QML snippet shown in a window of its own, in dark or light, with the objects it is given.

#include "JobsHarness.h"
#include "UiHarness.h"

#include "items/IconProvider.h"

#include <QAccessible>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

#include <memory>

namespace cardtest {

// One QML snippet in a window of its own; `objects` are handed to it as context properties.
class Scene {
public:
    Scene(const QByteArray& qml, const QVariantMap& objects, QSize size = {640, 420}, bool dark = true)
    {
        engine.addImageProvider(tarvoapp::IconProvider::providerId, new tarvoapp::IconProvider);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        for (auto it = objects.begin(); it != objects.end(); ++it) engine.rootContext()->setContextProperty(it.key(), it.value());
        QQmlComponent c(&engine);
        c.setData("import QtQuick\nimport QtQuick.Window\nimport Kestrix\nWindow { id: win; visible: true; width: " +
                      QByteArray::number(size.width()) + "; height: " + QByteArray::number(size.height()) +
                      "\n Component.onCompleted: Theme.colorScheme = \"" + (dark ? "dark" : "light") + "\"\n color: Theme.p.bg\n" +
                      qml + "\n}",
                  QUrl());
        window.reset(qobject_cast<QQuickWindow*>(c.create()));
        error = c.errorString();
        if (window && !QTest::qWaitForWindowExposed(window.get(), 20000)) error = QStringLiteral("never exposed");
        settle();
    }
    void settle() { uitest::settleWindow(window.get()); }
    QQuickItem* item(const QString& name) { return uitest::findItem(window->contentItem(), name); }
    // Every visible item with that objectName, in tree order.
    QList<QQuickItem*> items(const QString& name)
    {
        QList<QQuickItem*> out;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* it) {
            if (!it->isVisible()) return;
            if (it->objectName() == name) out << it;
            for (QQuickItem* c : it->childItems()) walk(c);
        };
        walk(window->contentItem());
        return out;
    }
    // The names a screen reader reads, in tree order (visible items only).
    QStringList accessibleNames()
    {
        QStringList out;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* it) {
            if (!it->isVisible()) return;
            if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(it)) {
                const QString name = a->text(QAccessible::Name);
                if (!name.isEmpty()) out << name;
            }
            for (QQuickItem* c : it->childItems()) walk(c);
        };
        walk(window->contentItem());
        return out;
    }
    void click(QQuickItem* it)
    {
        // Disabled items too: a click on one must change nothing.
        EXPECT_TRUE(uitest::clickWhenSteady(window.get(), it, {}, 60000, false));
    }
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    QString error;
};

} // namespace cardtest
