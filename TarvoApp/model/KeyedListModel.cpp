#include "model/KeyedListModel.h"

namespace tarvoapp {

int KeyedListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(keys_.size()); }

QString KeyedListModel::keyAt(const QModelIndex& index) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= keys_.size()) return QString();
    return keys_.at(index.row());
}

void KeyedListModel::setKeys(QStringList next)
{
    next.removeDuplicates();
    QStringList kept;
    for (const QString& k : keys_)
        if (next.contains(k)) kept << k;
    QStringList nextKept;
    for (const QString& k : next)
        if (keys_.contains(k)) nextKept << k;
    if (kept != nextKept) {
        // Rows that stay changed their order: start afresh.
        beginResetModel();
        keys_ = next;
        endResetModel();
        return;
    }
    for (qsizetype i = keys_.size() - 1; i >= 0; --i) {
        if (next.contains(keys_[i])) continue;
        beginRemoveRows({}, int(i), int(i));
        keys_.removeAt(i);
        endRemoveRows();
    }
    for (qsizetype i = 0; i < next.size(); ++i) {
        if (i < keys_.size() && keys_[i] == next[i]) continue;
        beginInsertRows({}, int(i), int(i));
        keys_.insert(i, next[i]);
        endInsertRows();
    }
    if (!keys_.isEmpty()) Q_EMIT dataChanged(index(0), index(int(keys_.size()) - 1));
}

} // namespace tarvoapp
