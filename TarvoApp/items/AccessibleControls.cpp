#include "items/AccessibleControls.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>

#include <algorithm>
#include <iterator>

namespace tarvoapp::AccessibleControls {

namespace {

// Qt's objects behind `Accessible.*` in QML: children of the item they are attached to. Their
// class is not public, their properties and signals are, through the meta-object. A control made
// while a screen reader already listens has two: one the control makes for itself as it is built
// (its role, and a name taken from its text), and the one QML fills in afterwards with what the
// view says. The later one is QML's.
QList<QObject*> attachedAll(const QObject* item)
{
    QList<QObject*> all;
    for (QObject* child : item->children())
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0) all.append(child);
    return all;
}

QObject* attachedOf(const QObject* item)
{
    const QList<QObject*> all = attachedAll(item);
    return all.isEmpty() ? nullptr : all.last();
}

// A text of the item: what QML gave it, else what the control gave itself.
QString attachedText(const QObject* item, const char* property)
{
    const QList<QObject*> all = attachedAll(item);
    for (auto it = all.crbegin(); it != all.crend(); ++it) {
        const QString text = (*it)->property(property).toString();
        if (!text.isEmpty()) return text;
    }
    return {};
}

// Whether a signal has a receiver, a handler written in QML included. QObject keeps the question
// to the object's own class; a pointer to the member, taken through a class of ours, asks it of
// any object.
struct SignalReceivers : QObject {
    static bool any(const QObject* object, const QMetaMethod& signal)
    {
        constexpr auto isConnected = &SignalReceivers::isSignalConnected;
        return (object->*isConnected)(signal);
    }
};

// The role a screen reader is given. A Qt Quick control announces the role of its class, whatever
// `Accessible.role` says (a button template is a push button, a check box template a check box);
// any other item announces the role its `Accessible.role` gives. Most specific class first.
struct ClassRole {
    const char* className;
    QAccessible::Role role;
};
constexpr ClassRole controlClassRoles[] = {
    {"QQuickCheckBox", QAccessible::CheckBox},
    {"QQuickCheckDelegate", QAccessible::CheckBox},
    {"QQuickRadioButton", QAccessible::RadioButton},
    {"QQuickSwitch", QAccessible::CheckBox},
    {"QQuickSwitchDelegate", QAccessible::ListItem},
    {"QQuickTabButton", QAccessible::PageTab},
    {"QQuickMenuItem", QAccessible::MenuItem},
    {"QQuickItemDelegate", QAccessible::ListItem},
    {"QQuickAbstractButton", QAccessible::Button},
    {"QQuickComboBox", QAccessible::ComboBox},
};

QAccessible::Role roleOf(const QQuickItem* item, const QObject* attached)
{
    for (const ClassRole& entry : controlClassRoles)
        if (item->inherits(entry.className)) return entry.role;
    if (item->inherits("QQuickControl")) return QAccessible::NoRole;  // a control of a kind not above
    bool ok = false;
    const int role = attached ? attached->property("role").toInt(&ok) : 0;
    return ok ? QAccessible::Role(role) : QAccessible::NoRole;
}

// The roles of what a person operates: these are the items whose enabled state must be heard.
bool isControlRole(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::PageTab:
    case QAccessible::Link:
    case QAccessible::MenuItem:
    case QAccessible::ComboBox:
        return true;
    default:
        return false;
    }
}

bool isCheckRole(QAccessible::Role role)
{
    return role == QAccessible::CheckBox || role == QAccessible::RadioButton;
}

// Whether a screen reader meets the item itself in the tree: it has an interface and its QML does
// not say `Accessible.ignored` (what is ignored is passed over, its children are not).
bool isKnown(QQuickItem* item)
{
    const QObject* attached = attachedOf(item);
    if (attached && attached->property("ignored").toBool()) return false;
    return QAccessible::queryAccessibleInterface(item) != nullptr;
}

// Where the item is on the screen; empty while it is not shown. An item without a size of its
// own (laid out by its content) is as large as it would like to be.
QRect screenRect(const QQuickItem* item)
{
    QQuickWindow* window = item->window();
    if (!window || !item->isVisible() || qFuzzyIsNull(item->opacity())) return {};
    QSizeF size(item->width(), item->height());
    if (size.isEmpty()) size = QSizeF(item->implicitWidth(), item->implicitHeight());
    const QPoint topLeft = window->mapToGlobal(item->mapToScene(QPointF(0, 0)).toPoint());
    return QRect(topLeft, size.toSize());
}

// A control: a leaf for everything a person does with it, and the parent of the accessible items
// inside it (a button's shortcut tag), as Qt's own interface is.
class ControlInterface : public QAccessibleObject, public QAccessibleActionInterface {
public:
    explicit ControlInterface(QQuickItem* item) : QAccessibleObject(item)
    {
        // Becoming usable, or no longer usable, is told to the screen reader as it happens: a
        // start button that turns on when the last destination is added must not stay silent.
        enabledWatch_ = QObject::connect(item, &QQuickItem::enabledChanged, item, [item] {
            QAccessible::State changed;
            changed.disabled = true;
            QAccessibleStateChangeEvent event(item, changed);
            QAccessible::updateAccessibility(&event);
        });
    }
    ~ControlInterface() override { QObject::disconnect(enabledWatch_); }

    QQuickItem* item() const { return static_cast<QQuickItem*>(object()); }

    QWindow* window() const override { return item() ? item()->window() : nullptr; }

    QAccessibleInterface* parent() const override
    {
        QQuickItem* it = item();
        if (!it) return nullptr;
        QQuickWindow* win = it->window();
        QQuickItem* content = win ? win->contentItem() : nullptr;
        // The nearest enclosing item a screen reader knows; the window above the content (and
        // above a popup's layer, which is beside the content).
        for (QQuickItem* up = it->parentItem(); up && up != content; up = up->parentItem())
            if (isKnown(up)) return QAccessible::queryAccessibleInterface(up);
        return win ? QAccessible::queryAccessibleInterface(win) : nullptr;
    }

    int childCount() const override { return int(childItems().size()); }

    QAccessibleInterface* child(int index) const override
    {
        const QList<QQuickItem*> kids = childItems();
        if (index < 0 || index >= kids.size()) return nullptr;
        return QAccessible::queryAccessibleInterface(kids.at(index));
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child) return -1;
        return int(childItems().indexOf(qobject_cast<QQuickItem*>(child->object())));
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        QQuickItem* it = item();
        if (!it || (it->clip() && !rect().contains(x, y))) return nullptr;
        QList<QQuickItem*> kids = childItems();
        // The topmost first: what is drawn last is what the pointer is over.
        std::stable_sort(kids.begin(), kids.end(), [](QQuickItem* a, QQuickItem* b) { return a->z() < b->z(); });
        for (auto k = kids.crbegin(); k != kids.crend(); ++k) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(*k);
            if (!iface) continue;
            if (QAccessibleInterface* inner = iface->childAt(x, y)) return inner;
            if (!iface->state().invisible && iface->rect().contains(x, y)) return iface;
        }
        return nullptr;
    }

    QString text(QAccessible::Text type) const override
    {
        if (!item()) return {};
        switch (type) {
        case QAccessible::Name:
            return attachedText(item(), "name");
        case QAccessible::Description:
            return attachedText(item(), "description");
        default:
            return {};
        }
    }

    QAccessible::Role role() const override
    {
        QQuickItem* it = item();
        return it ? roleOf(it, attachedOf(it)) : QAccessible::NoRole;
    }

    QRect rect() const override { return item() ? screenRect(item()) : QRect(); }

    QAccessible::State state() const override
    {
        QAccessible::State st;
        QQuickItem* it = item();
        if (!it) {
            st.invalid = true;
            return st;
        }
        // What QML says of the control...
        if (const QList<QObject*> all = attachedAll(it); !all.isEmpty()) {
            const auto flag = [&all](const char* name) {
                return std::any_of(all.cbegin(), all.cend(), [name](const QObject* a) { return a->property(name).toBool(); });
            };
            st.checkable = flag("checkable");
            st.checked = flag("checked");
            st.checkStateMixed = flag("checkStateMixed");
            st.editable = flag("editable");
            st.focusable = flag("focusable");
            st.focused = flag("focused");
            st.multiLine = flag("multiLine");
            st.readOnly = flag("readOnly");
            st.selected = flag("selected");
            st.selectable = flag("selectable");
            st.pressed = flag("pressed");
            st.defaultButton = flag("defaultButton");
            st.passwordEdit = flag("passwordEdit");
            st.selectableText = flag("selectableText");
            st.searchEdit = flag("searchEdit");
        }
        // ...and what the item really is. A greyed-out control, or one inside a disabled part of
        // the window, cannot be pressed: the screen reader must say so.
        st.disabled = !it->isEnabled();
        const QQuickWindow* win = it->window();
        const QRect here = rect();
        const QRect view = win ? QRect(win->mapToGlobal(QPoint(0, 0)), win->size()) : QRect();
        if (here.isNull() || view.isNull() || !win->isVisible() || !it->isVisible() || qFuzzyIsNull(it->opacity()))
            st.invisible = true;
        if (!view.intersects(here)) st.offscreen = true;
        if (it->activeFocusOnTab()) st.focusable = true;
        if (it->hasActiveFocus()) st.focused = true;
        // A control that checks itself (a check box, a switch, a checkable button) is as checked
        // as it is, not as its last accessible property said.
        if (it->property("checkable").toBool()) {
            st.checkable = true;
            st.checked = it->property("checked").toBool();
        } else if (isCheckRole(role()) && it->property("checked").toBool()) {
            st.checked = true;
        }
        if (it->property("pressed").toBool()) st.pressed = true;
        return st;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
        return QAccessibleObject::interface_cast(type);
    }

    // A disabled control offers nothing to do: a screen reader must not press what a person
    // cannot click.
    QStringList actionNames() const override
    {
        QQuickItem* it = item();
        if (!it || !it->isEnabled()) return {};
        QStringList names;
        if (isCheckRole(role())) names << toggleAction();
        names << pressAction();
        if (state().focusable) names << setFocusAction();
        return names;
    }

    void doAction(const QString& name) override
    {
        QQuickItem* it = item();
        if (!it || !it->isEnabled() || !actionNames().contains(name)) return;
        if (name == setFocusAction()) {
            it->forceActiveFocus(Qt::OtherFocusReason);
            return;
        }
        // A handler written in QML for the action (Accessible.onPressAction) is the control's
        // own answer, as in Qt.
        const QByteArray signal = (name == toggleAction() ? QByteArrayLiteral("toggleAction()")
                                                          : QByteArrayLiteral("pressAction()"));
        for (QObject* attached : attachedAll(it)) {
            const int index = attached->metaObject()->indexOfSignal(signal.constData());
            if (index < 0) continue;
            const QMetaMethod method = attached->metaObject()->method(index);
            if (SignalReceivers::any(attached, method)) {
                method.invoke(attached);
                return;
            }
        }
        // Otherwise a button template is clicked as the keyboard clicks it, Space pressed and
        // released on it: a check box toggles through its own handlers, a button runs its
        // `onClicked`, a bound action is triggered. (Qt's own interface does nothing here.)
        if (it->inherits("QQuickAbstractButton")) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
            QCoreApplication::sendEvent(it, &press);
            QCoreApplication::sendEvent(it, &release);
            return;
        }
        if (isCheckRole(role())) {
            const QVariant checked = it->property("checked");
            if (checked.isValid()) it->setProperty("checked", !checked.toBool());
        }
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // The items inside the control a screen reader knows, each nearest one in item order.
    QList<QQuickItem*> childItems() const
    {
        QList<QQuickItem*> out;
        if (QQuickItem* it = item()) collect(it, out);
        return out;
    }
    static void collect(QQuickItem* item, QList<QQuickItem*>& out)
    {
        for (QQuickItem* kid : item->childItems()) {
            if (isKnown(kid))
                out << kid;
            else
                collect(kid, out);
        }
    }

    QMetaObject::Connection enabledWatch_;
};

} // namespace

QAccessibleInterface* factory(const QString& className, QObject* object)
{
    // Qt asks once per class of the object, the most derived first: the answer is given there,
    // before Qt's own factory is asked for its base class.
    if (!object || className != QLatin1String(object->metaObject()->className())) return nullptr;
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item) return nullptr;
    const QObject* attached = attachedOf(item);
    if (!attached || attached->property("ignored").toBool()) return nullptr;
    if (!isControlRole(roleOf(item, attached))) return nullptr;
    return new ControlInterface(item);
}

void install()
{
    QAccessible::installFactory(&factory);
}

} // namespace tarvoapp::AccessibleControls
