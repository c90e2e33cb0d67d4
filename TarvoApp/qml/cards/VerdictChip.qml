import QtQuick
import Kestrix

// One verdict chip: its text in a pill coloured by its tone.
Pill {
    id: chip
    required property var chipRecord
    text: chip.chipRecord.text
    fg: JobCardText.chipText(Theme.p, chip.chipRecord.tone)
    bg: JobCardText.chipFill(Theme.p, chip.chipRecord.tone)
}
