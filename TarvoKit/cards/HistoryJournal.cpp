#include "cards/HistoryJournal.h"

#include "foundation/Errors.h"
#include "foundation/Json.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace tarvo::HistoryJournal {

namespace {

// The version of a line; the same as the document's that carries a mark.
constexpr int kLineVersion = 2;

bool newerFirst(const HistoryEntry& a, const HistoryEntry& b) { return a.finished > b.finished; }

} // namespace

QByteArray encode(const Step& step, const QString& document)
{
    QJsonArray put, drop;
    for (const HistoryEntry& e : step.put) put.append(e.toJson());
    for (const QString& id : step.drop) drop.append(id);
    const QJsonObject line{{QStringLiteral("document"), document},
                           {QStringLiteral("drop"), drop},
                           {QStringLiteral("put"), put},
                           {QStringLiteral("version"), kLineVersion}};
    // The compact form holds no line break: a text's own breaks are written escaped.
    return Json::compact(line) + '\n';
}

void sortNewestFirst(QList<HistoryEntry>& entries)
{
    std::stable_sort(entries.begin(), entries.end(), newerFirst);
}

// The order is the one a stable sort gives after the entry was put in place or added at the end,
// without sorting the whole list again (a large history is sorted already).
void place(QList<HistoryEntry>& entries, const HistoryEntry& entry)
{
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const HistoryEntry& x) { return x.id == entry.id; });
    if (found != entries.end()) {
        *found = entry;
        if (!std::is_sorted(entries.begin(), entries.end(), newerFirst)) sortNewestFirst(entries);
        return;
    }
    if (!std::is_sorted(entries.begin(), entries.end(), newerFirst)) {
        entries.append(entry);
        sortNewestFirst(entries);
        return;
    }
    // After every entry as new as it or newer, as the stable sort would leave it.
    const auto at = std::upper_bound(entries.begin(), entries.end(), entry, newerFirst);
    entries.insert(at - entries.begin(), entry);
}

void applyStep(QList<HistoryEntry>& entries, const Step& step)
{
    for (const HistoryEntry& e : step.put) place(entries, e);
    for (const QString& id : step.drop) {
        const auto found = std::find_if(entries.begin(), entries.end(), [&](const HistoryEntry& x) { return x.id == id; });
        if (found != entries.end()) entries.erase(found);
    }
}

Applied apply(const QByteArray& bytes, QList<HistoryEntry>& entries, const QString& document)
{
    Applied out;
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = bytes.indexOf('\n', start);
        if (end < 0) return out;
        const QByteArray line = bytes.mid(start, end - start);
        start = end + 1;
        out.used = start;
        if (line.trimmed().isEmpty()) continue;
        const auto object = Json::parseObject(line);
        const auto version = object ? Json::toInt64(object->value(QStringLiteral("version"))) : std::nullopt;
        if (!version) {
            ++out.damaged;
            continue;
        }
        if (*version > kLineVersion) {
            out.newer = true;
            return out;
        }
        const QJsonValue mark = object->value(QStringLiteral("document"));
        if (!mark.isUndefined() && !mark.isString()) {
            ++out.damaged;
            continue;
        }
        // Written against another document: that document holds it already (a fold or a whole
        // write cut short before the journal was removed), or it is not this history's change.
        if (mark.toString() != document) {
            ++out.foreign;
            continue;
        }
        const QJsonValue put = object->value(QStringLiteral("put"));
        const QJsonValue drop = object->value(QStringLiteral("drop"));
        if (!put.isArray() || !drop.isArray()) {
            ++out.damaged;
            continue;
        }
        // What can be read of the line is kept; only what cannot is left out.
        Step step;
        for (const QJsonValue& v : put.toArray()) {
            try {
                step.put.append(HistoryEntry::fromJson(v));
            } catch (const RecordDecodeError&) {
                ++out.damaged;
            }
        }
        for (const QJsonValue& v : drop.toArray()) {
            if (v.isString()) step.drop.append(v.toString());
            else ++out.damaged;
        }
        applyStep(entries, step);
    }
}

} // namespace tarvo::HistoryJournal
