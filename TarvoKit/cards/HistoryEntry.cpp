/*
 * Converts the records of the card history to and from JSON and compares them. An entry's toJson()
 * and fromJson() call those of its card, destinations, generations and later checks, so one
 * damaged part makes reading the whole entry fail with an exception. Keys an entry can do without
 * fall back to a plain value when missing or null, while a value of the wrong type is an error.
 * The comparisons treat names and paths that differ only in their Unicode composition as the same
 * text. A new field has to be added to writing, reading and comparing alike, or it is lost on the
 * way or its changes go unnoticed.
 */
#include "cards/HistoryEntry.h"

#include "cards/LaterFinding.h"
#include "foundation/Json.h"
#include "foundation/Messages.h"

#include <QJsonArray>

namespace tarvo {

using namespace Json;

namespace {

// Compares in composed form (NFC): an "é" stored as one character equals an "e" followed by a
// combining accent. The plain comparison comes first, so that equal strings need no normalizing.
bool sameText(const QString& a, const QString& b)
{
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

// An absent text equals only another absent one: no label and an empty label are different.
bool sameText(const std::optional<QString>& a, const std::optional<QString>& b)
{
    if (a.has_value() != b.has_value()) return false;
    return !a || sameText(*a, *b);
}

// Order counts: the same texts in another sequence are not equal.
bool sameTexts(const QStringList& a, const QStringList& b)
{
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!sameText(a[i], b[i])) return false;
    }
    return true;
}

// A key that is missing or null gives the fallback; any other value must have the right type.
bool boolOr(const QJsonObject& o, const QString& key, bool fallback)
{
    return optBool(o, key, Json::Mode::strict).value_or(fallback);
}

int64_t int64Or(const QJsonObject& o, const QString& key, int64_t fallback)
{
    return optInt64(o, key, Json::Mode::strict).value_or(fallback);
}

// A missing text becomes an empty one, and the two can no longer be told apart. Fields where that
// difference matters are read with optString instead.
QString stringOr(const QJsonObject& o, const QString& key)
{
    return optString(o, key, Json::Mode::strict).value_or(QString());
}

// A missing or null key gives an empty list, but a value that is not a list throws. An item its
// own fromJson rejects is not skipped: the exception passes through and no list is returned.
template <typename T>
QList<T> listOf(const QJsonObject& o, const QString& key)
{
    QList<T> out;
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) return out;
    if (!v.isArray()) throw RecordDecodeError(QStringLiteral("the value of \"%1\" is not a list").arg(key));
    for (const QJsonValue& item : v.toArray()) out.append(T::fromJson(item));
    return out;
}

template <typename T>
QJsonArray arrayOf(const QList<T>& items)
{
    QJsonArray a;
    for (const T& item : items) a.append(item.toJson());
    return a;
}

} // namespace

// ---- HistoryCard ----------------------------------------------------------------------------

HistoryCard::HistoryCard(std::optional<QString> identity, QString fsSerial, int64_t capacity,
                         std::optional<QString> label, std::optional<QString> filesystem)
    : identity(std::move(identity)), fsSerial(std::move(fsSerial)), capacity(capacity),
      label(std::move(label)), filesystem(std::move(filesystem))
{
}

// What is not known of the card is left out rather than written as null; fromJson reads an absent
// key back as an absent value. The casts to qint64 pick one QJsonValue constructor on platforms
// where int64_t is a different type of the same width.
QJsonObject HistoryCard::toJson() const
{
    QJsonObject o;
    if (identity) o.insert(QStringLiteral("identity"), *identity);
    o.insert(QStringLiteral("fsSerial"), fsSerial);
    o.insert(QStringLiteral("capacity"), qint64(capacity));
    if (label) o.insert(QStringLiteral("label"), *label);
    if (filesystem) o.insert(QStringLiteral("filesystem"), *filesystem);
    return o;
}

// Serial and capacity are required, since toJson writes them for every card; identity, label and
// filesystem may be missing.
HistoryCard HistoryCard::fromJson(const QJsonValue& value)
{
    const QJsonObject o = reqObject(value, QStringLiteral("card"));
    HistoryCard c;
    c.identity = optString(o, QStringLiteral("identity"), Json::Mode::strict);
    c.fsSerial = reqString(o, QStringLiteral("fsSerial"));
    c.capacity = reqInt64(o, QStringLiteral("capacity"));
    c.label = optString(o, QStringLiteral("label"), Json::Mode::strict);
    c.filesystem = optString(o, QStringLiteral("filesystem"), Json::Mode::strict);
    return c;
}

bool HistoryCard::operator==(const HistoryCard& other) const
{
    return sameText(identity, other.identity) && sameText(fsSerial, other.fsSerial) &&
           capacity == other.capacity && sameText(label, other.label) &&
           sameText(filesystem, other.filesystem);
}

// ---- HistoryDestination ---------------------------------------------------------------------

HistoryDestination::HistoryDestination(QString root, QString cardPath)
    : root(std::move(root)), cardPath(std::move(cardPath))
{
}

// The reason for a refusal has no field of its own: it is recognised from the wording of the
// recorded failure. Failures already stored must therefore still be recognised when that message
// changes.
bool HistoryDestination::refusedForCase() const
{
    return failure && Msg::isNamesDifferOnlyByCase(*failure);
}

// The failure key is there only when a failure was recorded, so its absence means that none was.
QJsonObject HistoryDestination::toJson() const
{
    QJsonObject o{{QStringLiteral("root"), root}, {QStringLiteral("cardPath"), cardPath}};
    if (failure) o.insert(QStringLiteral("failure"), *failure);
    return o;
}

// Both paths are required and go in through the constructor; the failure is set afterwards because
// the constructor does not take one.
HistoryDestination HistoryDestination::fromJson(const QJsonValue& value)
{
    const QJsonObject o = reqObject(value, QStringLiteral("destinations"));
    HistoryDestination d(reqString(o, QStringLiteral("root")), reqString(o, QStringLiteral("cardPath")));
    d.failure = optString(o, QStringLiteral("failure"), Json::Mode::strict);
    return d;
}

bool HistoryDestination::operator==(const HistoryDestination& other) const
{
    return sameText(root, other.root) && sameText(cardPath, other.cardPath) && failure == other.failure;
}

// ---- HistoryGeneration ----------------------------------------------------------------------

HistoryGeneration::HistoryGeneration(int64_t seq, QString kind, QDateTime finished, int64_t files,
                                     int64_t bytes, bool verified)
    : seq(seq), kind(std::move(kind)), finished(std::move(finished)), files(files), bytes(bytes),
      verified(verified)
{
}

// Writes all six fields unconditionally, which is what lets fromJson require them.
QJsonObject HistoryGeneration::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("seq"), qint64(seq));
    o.insert(QStringLiteral("kind"), kind);
    o.insert(QStringLiteral("finished"), Json::isoDate(finished));
    o.insert(QStringLiteral("files"), qint64(files));
    o.insert(QStringLiteral("bytes"), qint64(bytes));
    o.insert(QStringLiteral("verified"), verified);
    return o;
}

// No fallbacks here: a generation that lacks a key fails instead of showing up with zero files or
// as not verified, and the entry that holds it fails too.
HistoryGeneration HistoryGeneration::fromJson(const QJsonValue& value)
{
    const QJsonObject o = reqObject(value, QStringLiteral("generations"));
    HistoryGeneration g;
    g.seq = reqInt64(o, QStringLiteral("seq"));
    g.kind = reqString(o, QStringLiteral("kind"));
    g.finished = reqDate(o, QStringLiteral("finished"));
    g.files = reqInt64(o, QStringLiteral("files"));
    g.bytes = reqInt64(o, QStringLiteral("bytes"));
    g.verified = reqBool(o, QStringLiteral("verified"));
    return g;
}

// QDateTime compares points in time, so the same moment given in two time zones is equal.
bool HistoryGeneration::operator==(const HistoryGeneration& other) const
{
    return seq == other.seq && sameText(kind, other.kind) && finished == other.finished &&
           files == other.files && bytes == other.bytes && verified == other.verified;
}

// ---- HistoryCheck ---------------------------------------------------------------------------

HistoryCheck::HistoryCheck(QString cardPath, QDateTime checked, bool proved, int64_t damaged)
    : cardPath(std::move(cardPath)), checked(std::move(checked)), proved(proved), damaged(damaged)
{
}

QJsonObject HistoryCheck::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("cardPath"), cardPath);
    o.insert(QStringLiteral("checked"), Json::isoDate(checked));
    o.insert(QStringLiteral("proved"), proved);
    o.insert(QStringLiteral("damaged"), qint64(damaged));
    return o;
}

HistoryCheck HistoryCheck::fromJson(const QJsonValue& value)
{
    const QJsonObject o = reqObject(value, QStringLiteral("laterChecks"));
    HistoryCheck c;
    c.cardPath = reqString(o, QStringLiteral("cardPath"));
    c.checked = reqDate(o, QStringLiteral("checked"));
    c.proved = reqBool(o, QStringLiteral("proved"));
    // The one value of a check that may be missing: it then counts as 0 damaged files, while the
    // verdict itself in `proved` has to be present.
    c.damaged = int64Or(o, QStringLiteral("damaged"), 0);
    return c;
}

bool HistoryCheck::operator==(const HistoryCheck& other) const
{
    return sameText(cardPath, other.cardPath) && checked == other.checked && proved == other.proved
           && damaged == other.damaged;
}

// ---- HistoryEntry ---------------------------------------------------------------------------

HistoryEntry::HistoryEntry(QString id, QString source, QString cardName, QString date, QDateTime finished)
    : id(std::move(id)), source(std::move(source)), cardName(std::move(cardName)), date(std::move(date)),
      finished(std::move(finished))
{
}

// Writes three kinds of keys: those that are always there, card and project among them as null
// when absent; those that depend on the outcome; and flags, which appear only when set. fromJson
// gives the missing ones back as their plain values, so leaving them out loses nothing.
QJsonObject HistoryEntry::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("card"), card ? QJsonValue(card->toJson()) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("source"), source);
    o.insert(QStringLiteral("cardName"), cardName);
    o.insert(QStringLiteral("date"), date);
    o.insert(QStringLiteral("project"), project ? QJsonValue(*project) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("finished"), Json::isoDate(finished));
    o.insert(QStringLiteral("success"), success);
    o.insert(QStringLiteral("verified"), verified);
    // The number of failed files belongs to unsuccessful backups only. With success false and no
    // number known, 0 is written and read back as a known 0; with success true, a number held in
    // memory is not written.
    if (!success) o.insert(QStringLiteral("failedFiles"), qint64(failedFiles.value_or(0)));
    o.insert(QStringLiteral("hashAlgorithms"), QJsonArray::fromStringList(hashAlgorithms));
    o.insert(QStringLiteral("files"), qint64(files));
    o.insert(QStringLiteral("bytes"), qint64(bytes));
    o.insert(QStringLiteral("fingerprint"), fingerprint);
    o.insert(QStringLiteral("shape"), shape);
    // Readers find a list by the entry's id; the stored name always says where that is.
    o.insert(QStringLiteral("fileList"), QStringLiteral("history/") + id + QStringLiteral(".files.gz"));
    o.insert(QStringLiteral("destinations"), arrayOf(destinations));
    o.insert(QStringLiteral("generations"), arrayOf(generations));
    o.insert(QStringLiteral("reels"), QJsonArray::fromStringList(reels));
    // False flags are left out, and boolOr reads a missing one as false. Whoever gives one of
    // these flags another fallback changes the meaning of entries already stored.
    if (unfinished) o.insert(QStringLiteral("unfinished"), true);
    if (reportsUnfinished) o.insert(QStringLiteral("reportsUnfinished"), true);
    if (supersededBy) o.insert(QStringLiteral("supersededBy"), *supersededBy);
    if (dismissed) o.insert(QStringLiteral("dismissed"), true);
    if (!laterChecks.isEmpty()) o.insert(QStringLiteral("laterChecks"), arrayOf(laterChecks));
    // The count decides about both keys: with a count of 0, any names still in the list are not
    // written.
    if (unreadableFiles > 0) {
        o.insert(QStringLiteral("unreadableFiles"), qint64(unreadableFiles));
        o.insert(QStringLiteral("unreadable"), QJsonArray::fromStringList(unreadable));
    }
    return o;
}

// Only the id and the finishing time are required at this level. The remaining keys may be
// missing, but the parts inside them, such as a destination or a generation, still insist on their
// own required keys.
HistoryEntry HistoryEntry::fromJson(const QJsonValue& value)
{
    const QJsonObject o = reqObject(value, QStringLiteral("entry"));
    HistoryEntry e;
    e.id = reqString(o, QStringLiteral("id"));
    const QJsonValue card = o.value(QStringLiteral("card"));
    // A null card, as toJson writes it for an entry without one, and a missing key both leave the
    // card empty.
    if (!card.isUndefined() && !card.isNull()) e.card = HistoryCard::fromJson(card);
    e.source = stringOr(o, QStringLiteral("source"));
    e.cardName = stringOr(o, QStringLiteral("cardName"));
    e.date = stringOr(o, QStringLiteral("date"));
    e.project = optString(o, QStringLiteral("project"), Json::Mode::strict);
    e.finished = reqDate(o, QStringLiteral("finished"));
    // Without the key the backup counts as not successful, and likewise as not verified below, so
    // a gap in the stored entry never turns into a good verdict.
    e.success = boolOr(o, QStringLiteral("success"), false);
    e.verified = boolOr(o, QStringLiteral("verified"), false);
    // Kept optional instead of falling back to 0, so that "not recorded" stays different from
    // "none failed".
    e.failedFiles = optInt64(o, QStringLiteral("failedFiles"), Json::Mode::strict);
    // A missing key keeps the value a new entry starts with, unlike the reels below, which become
    // an empty list.
    if (auto algorithms = optStringList(o, QStringLiteral("hashAlgorithms"), Json::Mode::strict)) e.hashAlgorithms = *algorithms;
    e.files = int64Or(o, QStringLiteral("files"), 0);
    e.bytes = int64Or(o, QStringLiteral("bytes"), 0);
    e.fingerprint = stringOr(o, QStringLiteral("fingerprint"));
    e.shape = stringOr(o, QStringLiteral("shape"));
    // The name as stored is kept here, but toJson does not write it back: it builds the name from
    // the id, so an entry with id "a1" is written with "history/a1.files.gz" whatever was read.
    e.fileList = optString(o, QStringLiteral("fileList"), Json::Mode::strict);
    e.destinations = listOf<HistoryDestination>(o, QStringLiteral("destinations"));
    e.generations = listOf<HistoryGeneration>(o, QStringLiteral("generations"));
    e.reels = optStringList(o, QStringLiteral("reels"), Json::Mode::strict).value_or(QStringList());
    e.unfinished = boolOr(o, QStringLiteral("unfinished"), false);
    e.reportsUnfinished = boolOr(o, QStringLiteral("reportsUnfinished"), false);
    e.supersededBy = optString(o, QStringLiteral("supersededBy"), Json::Mode::strict);
    e.dismissed = boolOr(o, QStringLiteral("dismissed"), false);
    e.laterChecks = listOf<HistoryCheck>(o, QStringLiteral("laterChecks"));
    // Count and names are read independently and not checked against each other, so the list may
    // be shorter than the count says.
    e.unreadableFiles = int64Or(o, QStringLiteral("unreadableFiles"), 0);
    e.unreadable = optStringList(o, QStringLiteral("unreadable"), Json::Mode::strict).value_or(QStringList());
    return e;
}

// Compares the lists of destinations, generations and later checks item by item in their order,
// through the operators above. Two entries with the same destinations in another order are
// therefore different.
bool HistoryEntry::operator==(const HistoryEntry& other) const
{
    return sameText(id, other.id) && card == other.card && sameText(source, other.source) &&
           sameText(cardName, other.cardName) && sameText(date, other.date) &&
           sameText(project, other.project) && finished == other.finished && success == other.success &&
           verified == other.verified && failedFiles == other.failedFiles &&
           sameTexts(hashAlgorithms, other.hashAlgorithms) && files == other.files && bytes == other.bytes &&
           sameText(fingerprint, other.fingerprint) && sameText(shape, other.shape) &&
           sameText(fileList, other.fileList) && destinations == other.destinations &&
           generations == other.generations && sameTexts(reels, other.reels) && unfinished == other.unfinished &&
           reportsUnfinished == other.reportsUnfinished &&
           sameText(supersededBy, other.supersededBy) && dismissed == other.dismissed &&
           laterChecks == other.laterChecks && unreadableFiles == other.unreadableFiles &&
           sameTexts(unreadable, other.unreadable);
}

// Which copies count as damaged is decided by LaterFinding alone; this returns the first in the
// order given there. The test for an empty list has to come first, because first() must not be
// called on one.
std::optional<HistoryCheck> HistoryEntry::damagedLater() const
{
    const QList<HistoryCheck> damaged = LaterFinding::damagedCopies(*this);
    if (damaged.isEmpty()) return std::nullopt;
    return damaged.first();
}

QString rawValue(HistoryWrite value)
{
    switch (value) {
    case HistoryWrite::written: return QStringLiteral("written");
    case HistoryWrite::unchanged: return QStringLiteral("unchanged");
    case HistoryWrite::busy: return QStringLiteral("busy");
    case HistoryWrite::failed: return QStringLiteral("failed");
    }
    // Reached only by a value outside the listed ones. It is reported as "failed", so that an
    // unknown result is not taken for a written entry.
    return QStringLiteral("failed");
}

} // namespace tarvo
