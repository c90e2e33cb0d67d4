#include "UiHarness.h"

#include "items/AccessibleControls.h"
#include "items/IconProvider.h"
#include "support/TestSupport.h"
#include "items/Theme.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QStandardPaths>
#include <QScopeGuard>
#include <QStyleHints>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <atomic>
#include <optional>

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
    settleWindow(window_, busy_);
}

::testing::AssertionResult waitUntil(const std::function<bool()>& done, const std::string& what, int boundMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > boundMs)
            return ::testing::AssertionFailure() << what << " did not come within " << boundMs / 1000 << " s";
        QTest::qWait(5);
    }
    return ::testing::AssertionSuccess();
}

namespace {

// Where every shown item lies in the scene, in tree order. The scene deletes items later (deferred
// delete), so an item seen in one frame may be gone by the next: it is held by a guarded pointer,
// and only an item still alive is compared or named. A new item born at a dead one's address is
// told apart because the dead one's guard reads null.
struct Placed {
    QPointer<const QQuickItem> item;
    const void* address;
    QRectF rect;
    bool operator==(const Placed& o) const { return item && o.item && address == o.address && rect == o.rect; }
    bool sameItem(const Placed& o) const { return item && o.item && address == o.address; }
};

QQuickItem* rootOf(QQuickWindow* window)
{
    QQuickItem* content = window->contentItem();
    // Popups live in the window's overlay, a sibling of the content item.
    return content && content->parentItem() ? content->parentItem() : content;
}

QString nameOf(const QQuickItem* item)
{
    if (!item) return QStringLiteral("(none)");
    const QString name = item->objectName();
    return QString::fromLatin1(item->metaObject()->className()) + (name.isEmpty() ? QString() : QStringLiteral(" ") + name);
}

// The item with the nearest object name at or above `item`, for a message: an anonymous
// rectangle says little, the delegate or view it lies in says where to look.
QString placeOf(const QQuickItem* item)
{
    QString out = nameOf(item);
    if (item && item->objectName().isEmpty())
        for (const QQuickItem* up = item->parentItem(); up; up = up->parentItem())
            if (!up->objectName().isEmpty()) return out + QStringLiteral(" in ") + nameOf(up);
    return out;
}

// `timer` is set to what names the first QML Timer found running, if any.
void place(QQuickItem* item, std::vector<Placed>& out, QString& timer)
{
    if (!item || !item->isVisible()) return;
    out.push_back({item, item, item->mapRectToScene(QRectF(0, 0, item->width(), item->height()))});
    // A QML Timer is a plain object among the item's children; one that runs is work still to come
    // (a view that scrolls a row into view until it holds, say).
    for (const QObject* o : item->children())
        if (timer.isEmpty() && o->inherits("QQmlTimer") && o->property("running").toBool())
            timer = QStringLiteral("a Timer%1 of %2 runs (every %3 ms%4)")
                        .arg(o->objectName().isEmpty() ? QString() : QStringLiteral(" ") + o->objectName(), placeOf(item))
                        .arg(o->property("interval").toInt())
                        .arg(o->property("repeat").toBool() ? QStringLiteral(", repeating") : QString());
    for (QQuickItem* c : item->childItems()) place(c, out, timer);
}

QString rectText(const QRectF& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Renders frames until `look` reads the same after two in a row with no QML timer running and
// `busy` false. `look` gives what must hold still (the whole tree, or one item) and sets whether a
// timer runs. A window that is not shown renders no frame: its events are handled and `look` read
// between two passes.
bool restUntil(QQuickWindow* window, const std::function<bool()>& busy, int boundMs,
               const std::function<std::vector<Placed>(QString&)>& look, QString* moved)
{
    QElapsedTimer t;
    t.start();
    auto frames = std::make_shared<std::atomic<int>>(0);
    // Emitted on the render thread where there is one.
    const auto counting = QObject::connect(window, &QQuickWindow::frameSwapped, window, [frames] { ++*frames; },
                                           Qt::DirectConnection);
    const auto cleanup = qScopeGuard([&] { QObject::disconnect(counting); });
    std::optional<std::vector<Placed>> before;
    QString why;
    while (t.elapsed() <= boundMs) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (busy && busy()) {
            why = QStringLiteral("the harness's busy condition still holds (what the window waits for from outside did not end)");
            before.reset();
            QTest::qWait(5);
            continue;
        }
        if (window->isExposed() && window->isVisible()) {
            // The frame polishes the items first, then renders.
            const int seen = *frames;
            window->update();
            while (*frames == seen && t.elapsed() <= boundMs) QTest::qWait(1);
            if (*frames == seen) {
                why = QStringLiteral("no frame was rendered");
                break;
            }
            QCoreApplication::processEvents();
        } else {
            QTest::qWait(1);
        }
        QString timer;
        std::vector<Placed> now = look(timer);
        if (!timer.isEmpty()) {
            why = timer;
        } else if (before && *before == now) {
            return true;
        } else if (before) {
            why = QStringLiteral("items came or went (%1 shown, then %2)").arg(before->size()).arg(now.size());
            for (size_t i = 0; i < std::min(before->size(), now.size()); ++i)
                if (!((*before)[i] == now[i])) {
                    why = (*before)[i].sameItem(now[i])
                              ? QStringLiteral("%1 moves, from %2 to %3")
                                    .arg(placeOf(now[i].item), rectText((*before)[i].rect), rectText(now[i].rect))
                              : QStringLiteral("the shown items changed at %1 (%2 in place of %3)")
                                    .arg(i)
                                    .arg(placeOf(now[i].item),
                                         (*before)[i].item ? placeOf((*before)[i].item) : QStringLiteral("an item since deleted"));
                    break;
                }
        }
        before = std::move(now);
    }
    if (moved) *moved = why;
    return false;
}

} // namespace

bool settleWindow(QQuickWindow* window, const std::function<bool()>& busy, int boundMs)
{
    if (!window) {
        QCoreApplication::processEvents();
        return true;
    }
    QString moved;
    const bool rest = restUntil(window, busy, boundMs, [window](QString& timer) {
        std::vector<Placed> all;
        place(rootOf(window), all, timer);
        return all;
    }, &moved);
    // A window that never comes to rest is a fault of the window (or of what the test waits for),
    // and what the test reads next would be read from a window still under way.
    if (!rest) ADD_FAILURE() << "the window did not come to rest within " << boundMs / 1000 << " s: " << moved.toStdString();
    return rest;
}

::testing::AssertionResult steadyCentre(QQuickWindow* window, QQuickItem* item, QPoint* at,
                                        const std::function<bool()>& busy, int boundMs, bool enabled)
{
    if (!window || !item) return ::testing::AssertionFailure() << "no item to wait for";
    QPointer<QQuickItem> guard(item);
    const QString name = nameOf(item);
    QElapsedTimer t;
    t.start();
    QString moved;
    while (true) {
        if (!guard) return ::testing::AssertionFailure() << name.toStdString() << " went away";
        // The item's own place across two frames, once nothing is pending elsewhere.
        const bool still = restUntil(window, busy, std::max<qint64>(0, boundMs - t.elapsed()), [&](QString& timer) {
            std::vector<Placed> all;
            place(rootOf(window), all, timer);
            if (!guard) return std::vector<Placed> {};
            return std::vector<Placed> {{guard.data(), guard.data(), guard->mapRectToScene(QRectF(0, 0, guard->width(), guard->height()))}};
        }, &moved);
        if (!guard) return ::testing::AssertionFailure() << name.toStdString() << " went away";
        if (still && guard->isVisible() && (guard->isEnabled() || !enabled)) {
            *at = guard->mapToScene(QPointF(guard->width() / 2, guard->height() / 2)).toPoint();
            return ::testing::AssertionSuccess();
        }
        if (t.elapsed() > boundMs)
            return ::testing::AssertionFailure()
                   << name.toStdString() << " did not come to be shown" << (enabled ? ", enabled" : "")
                   << " and still within " << boundMs / 1000 << " s (visible " << guard->isVisible() << ", enabled "
                   << guard->isEnabled() << (still ? "" : ", " + moved.toStdString()) << ")";
        QTest::qWait(5);
    }
}

::testing::AssertionResult clickWhenSteady(QQuickWindow* window, QQuickItem* item, const std::function<bool()>& busy,
                                           int boundMs, bool enabled)
{
    QPoint at;
    if (auto r = steadyCentre(window, item, &at, busy, boundMs, enabled); !r) return r;
    if (!QRect(0, 0, window->width(), window->height()).contains(at))
        return ::testing::AssertionFailure() << nameOf(item).toStdString() << " lies outside the window, at "
                                             << at.x() << "," << at.y();
    noDoubleClick();
    QTest::mouseClick(window, Qt::LeftButton, {}, at);
    settleWindow(window, busy);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult clickWhenSteady(const WindowHarness& w, QQuickItem* item, int boundMs, bool enabled)
{
    return clickWhenSteady(w.window(), item, w.busy(), boundMs, enabled);
}

void noDoubleClick()
{
    QTest::lastMouseTimestamp += std::max(0, QGuiApplication::styleHints()->mouseDoubleClickInterval());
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
    QPoint at;
    if (!item || !steadyCentre(w.window(), item, &at, w.busy())) return false;
    if (!QRect(0, 0, w.window()->width(), w.window()->height()).contains(at)) return false;
    noDoubleClick();
    QTest::mouseClick(w.window(), Qt::LeftButton, {}, at);
    if (settle) w.settle();
    return true;
}

} // namespace uitest

#include "moc_UiFakeModel.cpp"
