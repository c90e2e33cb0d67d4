#pragma once
// What a screen reader is told about the windows' buttons, check boxes, switches and tabs.
//
// Qt Quick of this Qt version builds a control's accessible state from its `Accessible` attached
// properties alone: a button drawn greyed out because no card is picked or a destination lacks
// space was announced as ready to press, and a person who cannot see the window had no way to
// tell. Here every control answers with the state the item really has: disabled while the item
// (or anything around it) is disabled, checked as the control is checked, with focus, visibility
// and the press and toggle actions as Qt gives them. A change of the enabled state is announced
// as it happens. Every other item keeps Qt's own interface.
//
// A control is an item with an `Accessible` attached object that is not ignored and whose role is
// one a person operates: Button, CheckBox, RadioButton, PageTab, Link, MenuItem, ComboBox.
#include <QString>

class QAccessibleInterface;
class QObject;

namespace tarvoapp::AccessibleControls {

// Makes the controls' interfaces known to Qt. Called before the first window exists, so that no
// control has been given Qt's own interface yet; calling it again does nothing.
void install();

// The factory Qt asks for an object's interface: one of ours for a control item, nullptr for
// everything else (Qt's own factory answers those).
QAccessibleInterface* factory(const QString& className, QObject* object);

} // namespace tarvoapp::AccessibleControls
