#pragma once
// The lines of "history.journal" and the order of the entries they change (see HistoryStore.h).
//
// Each line is one change, written against one document: it names the document it belongs to
// (the "journal" mark the document carries), so that it is applied only to that document and
// never to one written since by a fold, a whole write or another program. A line of the earlier
// form, which names no document, belongs to a document that carries no mark.

#include "cards/HistoryEntry.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace tarvo::HistoryJournal {

// One change: entries stored (in place of those with their ids, or added) and ids taken out.
struct Step {
    QList<HistoryEntry> put;
    QStringList drop;
};

// What applying a journal's bytes found.
struct Applied {
    int64_t used = 0;      // the length of the whole lines, applied or not
    bool newer = false;    // a line of a newer version: the history is that version's
    int damaged = 0;       // lines (or entries in them) that could not be read: left out
    int foreign = 0;       // lines written against another document: left out
};

// The line of the step, written against the document with this mark.
QByteArray encode(const Step& step, const QString& document);

// Applies the whole lines of the bytes, in order, to the entries (kept newest first); the lines
// that name another document than `document`, and what cannot be read, are left out and
// counted. A last line without its line break is a write that never finished: neither applied
// nor counted in `used`. Stops at a line of a newer version.
Applied apply(const QByteArray& bytes, QList<HistoryEntry>& entries, const QString& document);

// The entries newest `finished` first; equal times keep their order.
void sortNewestFirst(QList<HistoryEntry>& entries);
// Stores the entry in a list kept newest first: in place of the one with its id, or added.
void place(QList<HistoryEntry>& entries, const HistoryEntry& entry);
void applyStep(QList<HistoryEntry>& entries, const Step& step);

} // namespace tarvo::HistoryJournal
