#pragma once
// A list model whose rows are named by keys (paths). A new list of keys removes the rows that
// went and inserts the ones that came, without resetting the rows that stay, so that a delegate
// being edited (a card name being typed) keeps its state, and moves the rows that changed their
// order; then every row is re-read, unless the caller re-reads only what it knows to have changed.

#include <QAbstractListModel>
#include <QStringList>

namespace tarvoapp {

class KeyedListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    const QStringList& keys() const { return keys_; }

protected:
    void setKeys(QStringList next, bool rereadAll = true);
    QString keyAt(const QModelIndex& index) const;

private:
    QStringList keys_;
};

} // namespace tarvoapp
