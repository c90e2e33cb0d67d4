#pragma once
// The cards of the setup column (listed volumes that are not destinations, then the folders added
// by hand), one row per source path, every text already worded by the setup column.

#include "model/KeyedListModel.h"

namespace tarvoapp {

class SetupColumn;

class CardListModel : public KeyedListModel {
    Q_OBJECT
public:
    enum Role {
        PathRole = Qt::UserRole + 1,
        NameRole,          // the volume's name, or the folder's last component
        TickedRole,
        ManualRole,        // a folder added by hand
        DetailRole,        // a volume's facts line, a folder's whole path
        ConnectionRole,
        HistoryTextRole,
        HistoryToneRole,   // "neutral", "ok", "warning", "error"
        ClipFactsRole,
        CameraLabelRole,
        AppendTextRole,    // empty when the choice is not offered
        AppendChosenRole,
        AppendFolderTextRole,
        TypedNameRole,
        NamePlaceholderRole,
        NameHintRole,
        FolderNameRole,    // the card folder the backup will write
        IconRole,          // "sdcard", "externaldrive" or "folder"
        TickTipRole,
        NameCaptionHintRole,
        AppendLabelRole,   // "Finish" or "Append"
        AppendIconRole,
        HistoryColourRole, // the palette colour of the history line
    };

    CardListModel(const SetupColumn& setup, QObject* parent);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Follows the setup column: rows added and removed where sources came and went, every
    // row's texts re-read.
    void refresh();

private:
    const SetupColumn& setup_;
};

} // namespace tarvoapp
