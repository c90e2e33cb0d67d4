/*
 * Turns the current key list into a new one through single-row removals, moves and insertions,
 * each announced to the views as it happens. From A B C D to C A E: D and B go, C moves ahead of
 * A, then E is inserted at row 2.
 */
#include "model/KeyedListModel.h"

namespace tarvoapp {

int KeyedListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(keys_.size()); }

QString KeyedListModel::keyAt(const QModelIndex& index) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= keys_.size()) return QString();
    return keys_.at(index.row());
}

void KeyedListModel::setKeys(QStringList next, bool rereadAll)
{
    next.removeDuplicates();
    QStringList nextKept;
    for (const QString& k : next)
        if (keys_.contains(k)) nextKept << k;
    // Backwards, so a removal doesn't shift the rows still to visit.
    for (qsizetype i = keys_.size() - 1; i >= 0; --i) {
        if (next.contains(keys_[i])) continue;
        beginRemoveRows({}, int(i), int(i));
        keys_.removeAt(i);
        endRemoveRows();
    }
    // Rows that stay and changed their order are moved, so that their delegates live on.
    for (qsizetype i = 0; i < nextKept.size(); ++i) {
        if (keys_[i] == nextKept[i]) continue;
        // Rows before i are already in place, so the key lies further down and the move goes up.
        const qsizetype from = keys_.indexOf(nextKept[i], i + 1);
        beginMoveRows({}, int(from), int(from), {}, int(i));
        keys_.move(from, i);
        endMoveRows();
    }
    for (qsizetype i = 0; i < next.size(); ++i) {
        if (i < keys_.size() && keys_[i] == next[i]) continue;
        beginInsertRows({}, int(i), int(i));
        keys_.insert(i, next[i]);
        endInsertRows();
    }
    if (rereadAll && !keys_.isEmpty()) Q_EMIT dataChanged(index(0), index(int(keys_.size()) - 1));
}

} // namespace tarvoapp
