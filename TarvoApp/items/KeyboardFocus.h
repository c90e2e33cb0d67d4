#pragma once
// The keyboard rules of a window that Qt Quick's controls leave out. Return and Enter press the
// button that has the keyboard, as Space does (a check box or switch toggles), so that a person
// working without a mouse can confirm with the key they expect. And a control reached by Tab
// is scrolled into view in every scrolling area around it, so that its focus ring is seen.
// Declared once inside a window in QML; it watches the window it is declared in.
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

namespace tarvoapp {

class KeyboardFocus : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)

public:
    explicit KeyboardFocus(QObject* parent = nullptr);

    // Whether a key press presses the focused button: Return, or Enter on the keypad, with no
    // modifier (Ctrl+Enter is a shortcut of the window and must never press a button as well).
    static bool pressesButton(int key, Qt::KeyboardModifiers modifiers);
    // The content position of a scrolling area that shows the span [top, bottom] of its content
    // (with `margin` around it where there is room) while moving as little as possible: the
    // current position when the span is in view already; the span's top when the span is
    // taller than the view. Always within [0, contentHeight - viewHeight].
    static double revealedContentY(double top, double bottom, double viewHeight, double contentY,
                                   double contentHeight, double margin);
    // Scrolls every scrolling area around `item` so that the item is in view.
    static void reveal(QQuickItem* item);

    void classBegin() override {}
    void componentComplete() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void focusMoved();
    QPointer<QQuickWindow> window_;
};

} // namespace tarvoapp
