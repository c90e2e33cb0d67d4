pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Kestrix

// A backup under way: how far it is, its steps, one row per transfer with share and speed, the
// file being worked on, what holds the copy back, the pause line, and once the card is safe the
// strip that says so, with Pause or Resume, Cancel and Eject.
Item {
    id: card
    objectName: "runningCard"
    required property var state
    required property var actions

    readonly property bool hasPercent: card.state.percent !== undefined && card.state.percent !== null
    readonly property bool hasRemaining: card.state.remaining !== undefined && card.state.remaining !== null
    readonly property bool hasPauseText: card.state.pauseText !== undefined && card.state.pauseText !== null
    readonly property bool hasBrake: card.state.brake !== undefined && card.state.brake !== null
    readonly property bool hasCardProblem: card.state.cardProblem !== undefined && card.state.cardProblem !== null
    readonly property var steps: card.state.steps ?? []
    readonly property var rows: card.state.rows ?? []

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight
    Accessible.role: Accessible.Grouping
    Accessible.name: card.state.name

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 10

        Rectangle {
            id: box
            objectName: "runningBox"
            Layout.fillWidth: true
            implicitWidth: sections.implicitWidth + 48
            implicitHeight: sections.implicitHeight + 44
            radius: 16
            color: Theme.p.runBg
            border.width: 1
            border.color: Theme.p.runBorder

            ColumnLayout {
                id: sections
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.leftMargin: 24
                anchors.rightMargin: 24
                anchors.topMargin: 22
                spacing: 22

                // The header: the card, its facts and how far the job is.
                RowLayout {
                    spacing: 14
                    Layout.fillWidth: true
                    IconTile {
                        symbol: "sdcard"
                        size: 42
                        radius: 10
                        iconSize: 20
                        fg: Theme.p.accentText
                        bg: Theme.p.accentSoft
                        borderColor: "transparent"
                    }
                    ColumnLayout {
                        spacing: 2
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        CardNameLine {
                            name: card.state.name
                            nameEnd: card.state.nameEnd ?? ""
                            size: 18
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                        }
                        // What the job copies and how it proves it, on a second line where one is
                        // too short (a narrow window), cut only beyond that.
                        UiText {
                            objectName: "cardSub"
                            text: card.state.sub
                            size: 13
                            color: Theme.p.text2
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                    }
                    Item {
                        implicitWidth: 12
                        implicitHeight: 1
                    }
                    ColumnLayout {
                        spacing: 2
                        visible: card.hasPercent || card.hasRemaining
                        UiText {
                            objectName: "cardPercent"
                            visible: card.hasPercent
                            text: card.hasPercent ? JobCardText.percentText(card.state.percent) : ""
                            size: 30
                            weight: Font.DemiBold
                            Layout.alignment: Qt.AlignRight
                        }
                        UiText {
                            objectName: "cardRemaining"
                            visible: card.hasRemaining
                            text: card.hasRemaining ? card.state.remaining : ""
                            size: 13
                            color: Theme.p.text2
                            Layout.alignment: Qt.AlignRight
                        }
                    }
                }

                VerdictChips {
                    state: card.state
                }

                // The steps of the job, sharing the width.
                RowLayout {
                    objectName: "phaseSteps"
                    visible: card.steps.length > 0
                    spacing: 8
                    Layout.fillWidth: true
                    // By count, so that a new record of the same shape keeps the cells.
                    Repeater {
                        model: card.steps.length
                        ColumnLayout {
                            id: step
                            required property int index
                            readonly property var entry: card.steps[step.index] ?? ({})
                            objectName: "phaseStep"
                            spacing: 8
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            Layout.alignment: Qt.AlignTop
                            ThinBar {
                                barHeight: 4
                                segments: [{fraction: step.entry.fill ?? 0, color: Theme.p.accentBar}]
                                Layout.fillWidth: true
                            }
                            UiText {
                                text: JobCardText.stepLabel(step.entry.number ?? 0, step.entry.label ?? "")
                                size: 13
                                weight: JobCardText.stepBold(step.entry.state ?? "") ? Font.DemiBold : Font.Normal
                                color: JobCardText.stepColor(Theme.p, step.entry.state ?? "")
                                elide: Text.ElideRight
                                Layout.fillWidth: true
                            }
                        }
                    }
                }

                // One row per transfer: the card read and each destination.
                Rectangle {
                    objectName: "speedTable"
                    visible: card.rows.length > 0
                    Layout.fillWidth: true
                    implicitHeight: table.implicitHeight
                    radius: 12
                    color: Theme.p.input
                    border.width: 1
                    border.color: Theme.p.lineSoft
                    // The names as a row sets them, never seen nor heard: the widest gives the
                    // names' column its width.
                    Column {
                        id: nameRuler
                        opacity: 0
                        Accessible.ignored: true
                        Repeater {
                            model: card.rows
                            UiText {
                                required property var modelData
                                text: modelData.name ?? ""
                                size: 14
                                Accessible.ignored: true
                            }
                        }
                    }
                    ColumnLayout {
                        id: table
                        anchors.left: parent.left
                        anchors.right: parent.right
                        spacing: 0
                        // A disk's name is read whole where the row has room: the names' column is
                        // as wide as the longest name with its badge needs, never narrower than 150
                        // nor wider than 55 % of a row inside its margins (16 each side), which
                        // leaves the bar and the rate their room; a name past it gives way in its
                        // middle.
                        readonly property real nameWidth: {
                            // The badge (18), its gap to the name (8) and a pixel for rounding.
                            const widest = Math.ceil(nameRuler.implicitWidth) + 27;
                            return Math.max(150, Math.min(widest, (table.width - 32) * 0.55));
                        }
                        // By count: a row lives on from tick to tick, long enough to show its tool tip.
                        Repeater {
                            model: card.rows.length
                            TransferRowView {
                                required property int index
                                row: card.rows[index] ?? ({})
                                last: index === card.rows.length - 1
                                nameWidth: table.nameWidth
                                Layout.fillWidth: true
                            }
                        }
                    }
                }

                // The card does not answer while the job reads it: why nothing moves.
                RowLayout {
                    objectName: "cardProblemLine"
                    visible: card.hasCardProblem
                    spacing: 10
                    Layout.fillWidth: true
                    Icon {
                        symbol: "exclamationmark.triangle.fill"
                        size: 14
                        tint: Theme.p.danger
                        Layout.alignment: Qt.AlignTop
                    }
                    UiText {
                        objectName: "cardProblemText"
                        text: card.hasCardProblem ? card.state.cardProblem : ""
                        size: 13
                        color: Theme.p.dangerText
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }

                // Pausing, paused or cancelling.
                RowLayout {
                    objectName: "pauseLine"
                    visible: card.hasPauseText
                    spacing: 10
                    Layout.fillWidth: true
                    Icon {
                        objectName: "pauseIcon"
                        symbol: card.hasPauseText ? JobCardText.pauseSymbol(card.state.pauseText) : "pause.circle"
                        size: 14
                        tint: Theme.p.warn
                    }
                    UiText {
                        text: card.hasPauseText ? card.state.pauseText : ""
                        size: 13
                        color: Theme.p.warn
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }

                // The file being worked on and the buttons.
                RowLayout {
                    objectName: "runningFooter"
                    spacing: 12
                    Layout.fillWidth: true
                    ColumnLayout {
                        spacing: 3
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        UiText {
                            objectName: "fileCaption"
                            text: card.state.fileCaption ?? ""
                            size: 12
                            color: Theme.p.text3
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                        UiText {
                            objectName: "fileValue"
                            visible: text.length > 0
                            text: card.state.fileValue ?? ""
                            size: 13
                            mono: true
                            color: Theme.p.textSoft
                            elide: Text.ElideMiddle
                            Layout.fillWidth: true
                        }
                    }
                    Item {
                        implicitWidth: 12
                        implicitHeight: 1
                    }
                    TarvoButton {
                        objectName: "pauseButton"
                        visible: card.state.canPause === true
                        text: card.state.paused === true ? JobCardText.resume : JobCardText.pause
                        kind: "secondary"
                        buttonHeight: 36
                        Layout.minimumWidth: implicitWidth
                        onClicked: card.state.paused === true ? card.actions.resume() : card.actions.pause()
                    }
                    TarvoButton {
                        objectName: "cancelButton"
                        visible: card.state.canCancel === true
                        text: JobCardText.cancel
                        kind: "danger"
                        buttonHeight: 36
                        Layout.minimumWidth: implicitWidth
                        onClicked: card.actions.cancel()
                    }
                }

                // The card may be ejected (and maybe formatted) while the job runs on.
                Rectangle {
                    id: strip
                    objectName: "safeStrip"
                    readonly property bool format: card.state.safeFormat === true
                    visible: card.state.safeWhileRunning === true
                    Layout.fillWidth: true
                    implicitHeight: stripRow.implicitHeight + 16
                    radius: 10
                    color: strip.format ? Theme.p.successBg : Theme.p.chip
                    border.width: 1
                    border.color: strip.format ? Theme.p.successBorder : Theme.p.lineSoft
                    RowLayout {
                        id: stripRow
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        anchors.leftMargin: 14
                        anchors.rightMargin: 14
                        spacing: 12
                        Icon {
                            symbol: strip.format ? "checkmark.shield.fill" : "shield.lefthalf.filled"
                            size: 15
                            tint: strip.format ? Theme.p.success : Theme.p.text2
                        }
                        UiText {
                            objectName: "safeMessage"
                            text: JobCardText.safeMessage(card.state.ejected === true, strip.format)
                            size: 13
                            color: strip.format ? Theme.p.success : Theme.p.text2
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                        Item {
                            implicitWidth: 8
                            implicitHeight: 1
                        }
                        TarvoButton {
                            objectName: "ejectButton"
                            visible: card.state.showEject === true
                            enabled: card.state.ejecting !== true
                            text: JobCardText.ejectTitle(card.state.ejecting === true)
                            symbol: "eject"
                            kind: strip.format ? "successSoft" : "secondary"
                            buttonHeight: 32
                            Layout.minimumWidth: implicitWidth
                            onClicked: card.actions.eject()
                        }
                    }
                }
            }
        }

        // What holds the copy back, under the card.
        RowLayout {
            objectName: "brakeLine"
            visible: card.hasBrake
            spacing: 10
            Layout.fillWidth: true
            Layout.leftMargin: 4
            Layout.rightMargin: 4
            Layout.topMargin: 4
            Icon {
                symbol: "info.circle"
                size: 13
                tint: Theme.p.text3
                Layout.alignment: Qt.AlignTop
            }
            UiText {
                objectName: "brakeText"
                text: card.hasBrake ? card.state.brake : ""
                size: 13
                color: Theme.p.text3
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }
}
