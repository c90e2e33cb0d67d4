#include "UiHarness.h"

#include "items/AccessibleControls.h"
#include "items/IconProvider.h"
#include "support/TestSupport.h"
#include "items/Theme.h"

#include <QGuiApplication>
#include <QStandardPaths>
#include <QScopeGuard>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(KestrixPlugin)

namespace uitest {

WindowHarness::WindowHarness(QObject* app, std::function<bool()> terminateNow)
    : app_(app ? app : &model),
      guard_(std::make_unique<tarvoapp::QuitGuard>(
          terminateNow ? std::move(terminateNow) : std::function<bool()>([this] { return model.terminateNow(); })))
{
}

WindowHarness::~WindowHarness()
{
    if (window_) window_->hide();
    engine_.reset();  // before the model it binds to
}

bool WindowHarness::load(QString* error)
{
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // The controls answer a screen reader as in the program.
    tarvoapp::AccessibleControls::install();
    engine_ = std::make_unique<QQmlApplicationEngine>();
    engine_->addImageProvider(tarvoapp::IconProvider::providerId, new tarvoapp::IconProvider);
    engine_->addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine_->setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(app_)}});
    // Kept by the harness, not the call: the engine warns for as long as the window lives.
    QStringList& warnings = warnings_;
    QObject::connect(engine_.get(), &QQmlEngine::warnings, engine_.get(), [this](const QList<QQmlError>& list) {
        for (const auto& w : list) warnings_ << w.toString();
    });
    engine_->load(QUrl(QStringLiteral("qrc:/qt/qml/Kestrix/Main.qml")));
    if (engine_->rootObjects().isEmpty()) {
        if (error) *error = warnings.join(QLatin1Char('\n'));
        return false;
    }
    window_ = qobject_cast<QQuickWindow*>(engine_->rootObjects().constFirst());
    window_->installEventFilter(guard_.get());
    theme_ = engine_->singletonInstance<tarvoapp::Theme*>(qmlTypeId("Kestrix", 1, 0, "Theme"));
    if (!window_ || !theme_) {
        if (error) *error = QStringLiteral("no window or no theme");
        return false;
    }
    if (!QTest::qWaitForWindowExposed(window_, 20000)) {
        if (error) *error = QStringLiteral("the window was never exposed");
        return false;
    }
    settle();
    if (!warnings.isEmpty()) {
        if (error) *error = warnings.join(QLatin1Char('\n'));
        return false;
    }
    return true;
}

QQuickItem* findItem(QQuickItem* root, const QString& objectName)
{
    if (!root) return nullptr;
    if (root->objectName() == objectName && root->isVisible()) return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findItem(child, objectName)) return found;
    return nullptr;
}

QQuickItem* WindowHarness::item(const QString& name) const
{
    if (QQuickItem* found = findItem(window_->contentItem(), name)) return found;
    // Popups live in the window's overlay, which is a sibling of the content item.
    return findItem(window_->contentItem()->parentItem(), name);
}

static void collect(QAccessibleInterface* iface, std::vector<AccessibleNode>& out, const QPoint& origin, int depth)
{
    if (!iface || depth > 64) return;
    const auto state = iface->state();
    if (state.invisible) return;
    const QString name = iface->text(QAccessible::Name);
    if (!name.isEmpty()) out.push_back({name, iface->role(), iface->rect().translated(-origin)});
    for (int i = 0; i < iface->childCount(); ++i) collect(iface->child(i), out, origin, depth + 1);
}

std::vector<AccessibleNode> WindowHarness::accessibleNodes() const
{
    std::vector<AccessibleNode> out;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(window_);
    const QPoint origin = window_->mapToGlobal(QPoint(0, 0));
    if (iface)
        for (int i = 0; i < iface->childCount(); ++i) collect(iface->child(i), out, origin, 0);
    return out;
}

void WindowHarness::settle() const
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        if (window_) {
            window_->requestUpdate();
            QTest::qWait(30);
        }
    }
}

QImage WindowHarness::grab() const
{
    settle();
    return window_->grabWindow();
}

X11Child runX11Child(const char* flag, const QString& filter, int timeoutMs, const QStringList& tools)
{
    X11Child child;
    if (qEnvironmentVariableIsSet(flag)) {
        child.skip = QStringLiteral("inside the X11 run");
        return child;
    }
#if defined(__SANITIZE_THREAD__)
    // Qt's X client side (its xcb event thread) and Mesa's software renderer are not built with the
    // thread sanitizer: what they hand between their threads through their own locks is reported
    // there in the child.
    child.skip = QStringLiteral("the X client libraries are not built with the thread sanitizer");
    return child;
#endif
    const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfbRun.isEmpty()) {
        child.skip = QStringLiteral("xvfb-run is not installed (package xvfb)");
        return child;
    }
    for (const QString& tool : tools)
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            child.skip = tool + QStringLiteral(" is not installed (package ") + tool + QStringLiteral(")");
            return child;
        }
    const tarvotest::RunResult r = tarvotest::runWithEnvironment(
        xvfbRun,
        {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1600x1000x24"),
         QStringLiteral(KESTRIX_TEST_BINARY), QStringLiteral("--gtest_filter=") + filter},
        {QStringLiteral("QT_QPA_PLATFORM=xcb"), QString::fromLatin1(flag) + QStringLiteral("=1")}, timeoutMs);
    child.exitCode = r.exitCode;
    child.out = QString::fromUtf8(r.out + r.err);
    return child;
}

std::vector<QQuickItem*> shownItems(QQuickItem* root, const QString& name)
{
    std::vector<QQuickItem*> out;
    if (!root || !root->isVisible()) return out;
    if (root->objectName() == name) out.push_back(root);
    for (QQuickItem* c : root->childItems()) {
        const auto more = shownItems(c, name);
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

QStringList readNames(const WindowHarness& w)
{
    QStringList out;
    for (const auto& n : w.accessibleNodes()) out << n.name;
    return out;
}

QQuickItem* buttonNamed(const WindowHarness& w, const QString& objectName, const QString& text)
{
    for (QQuickItem* item : shownItems(w.window()->contentItem(), objectName))
        if (item->property("text").toString() == text)
            for (const auto& n : w.accessibleNodes())
                if (n.name == text && n.role == QAccessible::Button) return item;
    return nullptr;
}

bool clickItem(const WindowHarness& w, QQuickItem* item, bool settle)
{
    if (!item) return false;
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    if (!QRectF(0, 0, w.window()->width(), w.window()->height()).contains(centre)) return false;
    QTest::mouseClick(w.window(), Qt::LeftButton, {}, centre.toPoint());
    if (settle) w.settle();
    return true;
}

} // namespace uitest

#include "moc_UiFakeModel.cpp"
