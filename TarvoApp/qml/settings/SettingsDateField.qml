pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrix

// The custom date of the date folder: a "yyyy-MM-dd" field, taken when Enter is pressed or the
// field is left, and a button that opens the month grid in a pop-up. A text that is no date is
// not taken; the model says why under the field.
ColumnLayout {
    id: root
    required property var form
    readonly property bool popupOpen: grid.opened
    spacing: 6

    function closePopup() {
        grid.close();
    }
    // The field shows the model's date again (after a typed text was taken, or a day picked).
    function showModelDate() {
        field.text = Qt.binding(() => root.form.customDate);
    }

    RowLayout {
        spacing: 6
        TextField {
            id: field
            objectName: "customDateField"
            text: root.form.customDate
            font.family: Theme.monoFont
            font.pixelSize: 13
            color: Theme.p.text
            selectByMouse: true
            leftPadding: 10
            rightPadding: 10
            implicitWidth: 130
            implicitHeight: 32
            Accessible.name: root.form.texts.dateFieldName
            background: Rectangle {
                radius: 8
                color: Theme.p.input
                border.width: 1
                border.color: root.form.dateProblem.length > 0 ? Theme.p.dangerBorder : Theme.p.lineInput
            }
            onTextEdited: root.form.typeCustomDate(text)
            onEditingFinished: {
                // A date written differently (" 2026-03-04") shows as the model keeps it; a
                // refused text stays for the user to mend.
                if (root.form.setCustomDateText(text)) root.showModelDate();
            }
        }
        IconButton {
            id: calendarButton
            objectName: "monthGridButton"
            symbol: "calendar"
            toolTip: root.form.texts.monthGridButton
            implicitWidth: 32
            implicitHeight: 32
            onClicked: {
                grid.shown = root.form.customMonth;
                grid.open();
            }
        }
    }
    UiText {
        objectName: "dateProblem"
        visible: root.form.dateProblem.length > 0
        text: root.form.dateProblem
        size: 12
        color: Theme.p.dangerText
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
    }

    Popup {
        id: grid
        objectName: "monthGrid"
        // The month on show, as the model counts months.
        property int shown: root.form.customMonth
        y: field.height + 6
        padding: 12
        modal: false
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        background: Rectangle {
            radius: 10
            color: Theme.p.raised
            border.width: 1
            border.color: Theme.p.lineStrong
        }
        contentItem: ColumnLayout {
            spacing: 8
            Accessible.role: Accessible.Dialog
            Accessible.name: root.form.monthTitle(grid.shown)
            RowLayout {
                spacing: 4
                IconButton {
                    objectName: "previousMonth"
                    symbol: "chevron.left"
                    toolTip: root.form.texts.previousMonth
                    onClicked: grid.shown = grid.shown - 1
                }
                UiText {
                    objectName: "monthTitle"
                    text: root.form.monthTitle(grid.shown)
                    size: 13
                    weight: Font.DemiBold
                    horizontalAlignment: Text.AlignHCenter
                    Layout.fillWidth: true
                }
                IconButton {
                    objectName: "nextMonth"
                    symbol: "chevron.right"
                    toolTip: root.form.texts.nextMonth
                    onClicked: grid.shown = grid.shown + 1
                }
            }
            Grid {
                columns: 7
                columnSpacing: 2
                rowSpacing: 2
                Repeater {
                    model: root.form.weekdayHeads
                    UiText {
                        required property string modelData
                        width: 32
                        text: modelData
                        size: 11
                        color: Theme.p.text3
                        horizontalAlignment: Text.AlignHCenter
                    }
                }
                Repeater {
                    model: root.form.monthCells(grid.shown)
                    SettingsDayCell {
                        required property var modelData
                        day: modelData.day
                        date: modelData.date
                        inMonth: modelData.inMonth
                        chosen: modelData.chosen
                        onClicked: {
                            root.form.pickDate(date);
                            root.showModelDate();
                            grid.close();
                        }
                    }
                }
            }
        }
    }
}
