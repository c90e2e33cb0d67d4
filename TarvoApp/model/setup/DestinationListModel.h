#pragma once
// The destination roots of the setup column, one row per root in settings order, with the facts
// line and the space bar already worked out by the setup column.

#include "model/KeyedListModel.h"

#include "copy/Space.h"

#include <optional>

namespace tarvoapp {

class SetupColumn;
struct DestinationStatus;

class DestinationListModel : public KeyedListModel {
    Q_OBJECT
public:
    enum Role {
        RootRole = Qt::UserRole + 1,
        NameRole,            // the root's last component (the whole root when that is empty)
        DiskRole,            // the disk's name when known
        FactsRole,
        ExistsRole,
        CheckingRole,
        ConnectedRole,       // exists and not checking
        SpaceStateRole,      // "normal", "tight", "short"
        UsedFractionRole,
        NeedFractionRole,
        SpaceLineRole,
        StatusTextRole,      // the tile's second line
        StatusToneRole,      // "text2" or "danger"
        CompactTextRole,     // the compact row's line
        CompactToneRole,     // "text2", "warn" or "danger"
        FormatNoticeRole,    // advice for a FAT or exFAT disk, else empty
        NumberRole,          // the position counted from 1
        MissingRole,         // probed and not found: the number sits on the danger fill
        NeedToneRole,        // the palette role of the space bar's need segment
    };

    DestinationListModel(const SetupColumn& setup, QObject* parent);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void refresh();

private:
    // The bytes the space bar sets against the free space of this root's disk.
    int64_t need(const QString& root, const DestinationStatus& info) const;
    // The start's space check refusing this disk, when it does.
    std::optional<tarvo::SpaceProblem> refusal(const QString& root, const DestinationStatus& info) const;

    const SetupColumn& setup_;
};

} // namespace tarvoapp
