// The verification run of one backup card folder.

#include "backups/BackupVerifier.h"

#include "copy/Manifest.h"
#include "copy/Scanner.h"
#include "foundation/CardFolder.h"
#include "foundation/Errors.h"
#include "foundation/HashAlgo.h"
#include "foundation/HeldReads.h"
#include "foundation/IO.h"
#include "foundation/Layout.h"
#include "foundation/Messages.h"
#include "platform/FileCalls.h"
#include "records/CardRecord.h"
#include "verify/BlockReads.h"

#include <QHash>
#include <QSet>

#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <sys/stat.h>

namespace tarvo {

bool VerifyResult::success() const
{
    return changed.isEmpty() && missing.isEmpty() && unreadable.isEmpty() && failedAtCopy.isEmpty()
           && !nothingCompared && chainProblems.isEmpty();
}

namespace BackupVerifier {

namespace {

const QString folderDisappeared = QStringLiteral("the card folder disappeared");
const QString outsideFolder = QStringLiteral("refused: the path lies outside the card folder");

// Preference order of algorithm names: the known ones first, in their order, then the others in
// plain character order.
QStringList ordered(const QSet<QString>& names)
{
    QStringList out;
    for (const QString& k : HashAlgo::known())
        if (names.contains(k)) out.append(k);
    QStringList rest;
    for (const QString& n : names)
        if (!HashAlgo::known().contains(n)) rest.append(n);
    std::sort(rest.begin(), rest.end());
    return out + rest;
}

// What the records say must be there, and what already failed at the copy.
struct Expectation {
    QList<Expected> expected;
    QStringList failed;
    QStringList ignore;
    // The history's own keys of every file it names (its paths as written).
    QStringList knownKeys;
};

Expectation fromHistory(const MHLHistory& history, VerifyResult& r)
{
    Expectation x;
    r.generations = int(history.generations.size());
    r.chainProblems = history.chainProblems;
    x.ignore = history.ignore;
    r.reportInsideCard = IgnorePatterns::ignored(QStringLiteral("_REPORT/x"), x.ignore);
    x.knownKeys.reserve(qsizetype(history.files.size()));
    for (const auto& [key, record] : history.files) {
        x.knownKeys.append(key);
        if (!record.failed()) {
            x.expected.append(Expected{record.path, record.size, record.hashes});
            continue;
        }
        const auto good = history.lastGood.find(key);
        if (good == history.lastGood.end()) {
            r.failedAtCopy.append(record.path);
            x.failed.append(record.path);
            continue;
        }
        r.failedSuperseded.append(record.path);
        const MHLFileRecord lastGood = good->second;
        Expected e{lastGood.path, lastGood.size, {}};
        for (const MHLHash& h : lastGood.hashes)
            if (h.action.value_or(QString()) != QStringLiteral("failed")) e.hashes.push_back(h);
        x.expected.append(e);
    }
    r.nothingCompared = history.generations.empty();
    return x;
}

// The card folder held for the reads of its records; none when there is no folder to hold (gone,
// or a link or another mount where the folder should be), which leaves no record to go by. A
// read whose disk was given up stops here.
std::optional<tarvo::CardFolder> heldCard(const QString& cardPath)
{
    try {
        return tarvo::CardFolder::openCard(cardPath);
    } catch (const IOError& e) {
        if (e.code == ECANCELED) throw;
        return std::nullopt;
    }
}

// The block lists of the copy manifest, by path as written: every complete file the copy
// recorded, with the XXH3 of each of its blocks as they were written.
using BlockLists = QHash<QString, QList<ManifestRecord>>;

BlockLists blockLists(const tarvo::CardFolder& card)
{
    BlockLists out;
    for (const ManifestRecord& m : ManifestFile::read(card))
        if (m.isFile()) out[m.path].append(m);
    return out;
}

// The block list that describes exactly the content the records expect: one whose file hash is
// the expected XXH64 (and whose size is the expected one, where a size is recorded). A block
// list of another version of the file, or of a file the records hash otherwise, says nothing.
std::optional<BlockManifest> blocksFor(const BlockLists& lists, const Expected& e)
{
    const auto it = lists.constFind(e.path);
    if (it == lists.constEnd()) return std::nullopt;
    for (const MHLHash& h : e.hashes) {
        if (h.algorithm.compare(QLatin1String("xxh64"), Qt::CaseInsensitive) != 0) continue;
        for (const ManifestRecord& m : *it) {
            if (!m.xxh64 || m.xxh64->compare(h.value, Qt::CaseInsensitive) != 0) continue;
            if (e.size && *e.size != m.size) continue;
            if (auto blocks = m.toManifest()) return blocks;
        }
    }
    return std::nullopt;
}

// Compares the bytes of a file block by block with a recorded block list as they are read, so
// that a file that differs in its first block is known to be changed there, not at its end.
class BlockCheck {
public:
    explicit BlockCheck(const BlockManifest& blocks) : blocks_(blocks), state_(XXH3_createState())
    {
        XXH3_64bits_reset(state_);
    }
    ~BlockCheck() { XXH3_freeState(state_); }
    BlockCheck(const BlockCheck&) = delete;
    BlockCheck& operator=(const BlockCheck&) = delete;

    // False as soon as a finished block differs, or the bytes run past the recorded size.
    bool feed(const char* data, int64_t size)
    {
        while (size > 0) {
            if (index_ >= blocks_.count()) return false;
            const int64_t take = std::min(size, blocks_.length(index_) - filled_);
            XXH3_64bits_update(state_, data, size_t(take));
            data += take;
            size -= take;
            filled_ += take;
            if (filled_ < blocks_.length(index_)) continue;
            if (XXH3_64bits_digest(state_) != blocks_.blocks[size_t(index_)]) return false;
            XXH3_64bits_reset(state_);
            ++index_;
            filled_ = 0;
        }
        return true;
    }

private:
    const BlockManifest& blocks_;
    XXH3_state_t* state_;
    int64_t index_ = 0;
    int64_t filled_ = 0;
};

enum class Stop { no, cancelled };

// The files of the card folder held, each opened below it, one step at a time from the folder
// held open: never looked up again by the path, so that a link, another folder or another disk put
// at the path meanwhile is never read as the copy.
struct FolderReads {
    const tarvo::CardFolder& card;
    bool seenGone = false;

    // The folder's path, walked again from its root, still leads to the folder held.
    bool stillThere() const { return !card.replaced(); }
    BlockReads::DiskReader open(const QString& relative) const
    {
        return BlockReads::DiskReader::beneath(card.fd(), card.path(), relative, true);
    }
};

// What became of a file that could not be opened: the folder is looked at only then, so that a
// file that opens costs no more than its own open. A file whose name leads nowhere is missing, or,
// once the card folder itself was seen gone (or another put in its place), unreadable because of
// that; any other refusal is the file's own.
void notOpened(FolderReads& folder, const Expected& e, const IOError& error, VerifyResult& r)
{
    if (!folder.stillThere()) {
        r.folderGone = true;
        folder.seenGone = true;
    }
    if (folder.seenGone) r.unreadable.append({e.path, folderDisappeared});
    else if (error.code == ENOENT || error.code == ENOTDIR) r.missing.append(e.path);
    else r.unreadable.append({e.path, error.description()});
}

// Reads one expected file from the disk and compares it; records the outcome in the result. The
// file is known to be changed, and is not read further, as soon as its size differs from the
// recorded one or a block differs from the copy's block list; only a match needs the whole file.
Stop checkFile(FolderReads& folder, const Expected& e, const std::optional<BlockManifest>& blocks, int index,
               int count, char* buffer, int64_t chunkSize, const std::function<void(const VerifyProgress&)>& progress,
               const std::function<bool()>& isCancelled, VerifyResult& r)
{
    std::optional<BlockReads::DiskReader> reader;
    try {
        reader.emplace(folder.open(e.path));
    } catch (const IOError& error) {
        notOpened(folder, e, error, r);
        return Stop::no;
    }
    if (isCancelled && isCancelled()) return Stop::cancelled;
    std::vector<std::unique_ptr<RunningHash>> running;
    std::vector<const MHLHash*> wanted;
    for (const MHLHash& h : e.hashes) {
        if (auto hash = HashAlgo::make(h.algorithm)) {
            running.push_back(std::move(hash));
            wanted.push_back(&h);
        }
    }

    std::optional<int64_t> recordedSize = e.size;
    if (!recordedSize && blocks) recordedSize = blocks->size;
    struct stat st {};
    if (recordedSize && ::fstat(reader->fd(), &st) == 0 && int64_t(st.st_size) != *recordedSize) {
        r.changed.append(e.path);
        return Stop::no;
    }
    std::optional<BlockCheck> check;
    if (blocks) check.emplace(*blocks);

    int64_t offset = 0;
    for (;;) {
        int64_t got = 0;
        try {
            got = reader->read(buffer, chunkSize, offset);
        } catch (const IOError& error) {
            r.unreadable.append({e.path, error.description()});
            return Stop::no;
        }
        if (got == 0) break;
        for (auto& h : running) h->update(buffer, got);
        offset += got;
        r.bytesRead += got;
        if (progress) progress(VerifyProgress{e.path, index, count, r.bytesRead, r.totalBytes});
        if (check && !check->feed(buffer, got)) {
            r.changed.append(e.path);
            return Stop::no;
        }
        if (isCancelled && isCancelled()) return Stop::cancelled;
        if (got < chunkSize) break;
    }

    bool matches = !running.empty();
    for (size_t i = 0; i < running.size() && matches; ++i)
        matches = HashAlgo::equal(wanted[i]->algorithm, running[i]->value(), wanted[i]->value);
    if (matches && e.size && *e.size != offset) matches = false;
    if (matches) r.ok += 1;
    else r.changed.append(e.path);
    return Stop::no;
}

} // namespace

VerifyResult verify(const QString& cardPath, int64_t chunkSize, const std::function<void(const VerifyProgress&)>& progress,
                    const std::function<bool()>& isCancelled)
{
    VerifyResult r(cardPath);
    r.started = QDateTime::currentDateTimeUtc();
    if (chunkSize <= 0) chunkSize = 16 * 1024 * 1024;

    // The records are read through the card folder held, one step at a time from it: a read whose
    // disk was given up (its stall time passed) stops at its next step and asks that disk nothing
    // more, where reads by the path would go on from one record to the next.
    const std::optional<tarvo::CardFolder> held = heldCard(cardPath);
    const CardRecord record =
        held ? CardRecord::load(*held, std::nullopt, std::optional<QString>()) : CardRecord(cardPath);
    const std::optional<MHLHistory> history = held ? MHLReader::read(*held) : std::nullopt;
    Expectation x;
    if (history) {
        x = fromHistory(*history, r);
    } else if (auto lists = held ? hashLists(*held) : std::nullopt) {
        r.basis = QStringLiteral("hashList");
        x.expected = *lists;
        r.nothingCompared = lists->isEmpty();
    } else if (record.verifyPending()) {
        r.basis = pendingBasis;
    } else {
        throw TarvoError::preflight(Msg::noHashRecord(cardPath + QLatin1Char('/') + Layout::reportDirName),
                                    PreflightCode::noHashRecord);
    }
    r.backup = BackupOutcome::of(record, cardPath);
    r.unfinished = r.basis == pendingBasis || record.incomplete
                   || (!record.generations.isEmpty() && record.generations.last().report.verifyPending.value_or(false));

    QSet<QString> algorithms;
    for (const Expected& e : x.expected)
        for (const MHLHash& h : e.hashes) algorithms.insert(h.algorithm.toLower());
    r.hashAlgorithms = ordered(algorithms);
    r.totalFiles = int(x.expected.size() + x.failed.size());
    for (const Expected& e : x.expected) r.totalBytes += e.size.value_or(0);

    // Every basis above was read through the folder held: without one, nothing is there to go by
    // and the refusal above was thrown.
    const BlockLists lists = blockLists(*held);
    std::unique_ptr<char, FreeDeleter> buffer(static_cast<char*>(IO::allocateAligned(size_t(chunkSize))));
    FolderReads folder{*held};
    const int count = int(x.expected.size());
    for (int i = 0; i < count; ++i) {
        const Expected& e = x.expected[i];
        if (isCancelled && isCancelled()) {
            r.cancelled = true;
            break;
        }
        r.checked = i + 1;
        if (!insideCardFolder(e.path)) {
            r.unreadable.append({e.path, outsideFolder});
            continue;
        }
        // One open per file: whether it is there is what the open answers.
        if (checkFile(folder, e, blocksFor(lists, e), i, count, buffer.get(), chunkSize, progress, isCancelled, r)
            == Stop::cancelled) {
            r.cancelled = true;
            break;
        }
    }
    // The files were read below the folder held open: one put in its place meanwhile is not the
    // folder they were found in. A run stopped asks the disk nothing more (it may have been given
    // up as not answering).
    if (!r.cancelled && count > 0 && !folder.seenGone && !folder.stillThere()) r.folderGone = true;
    if (!r.cancelled) {
        QStringList known = x.knownKeys;
        if (!history) {
            for (const Expected& e : x.expected) known.append(e.path);
            known += x.failed;
        }
        addExtra(r, *held, known, x.ignore);
        // Records that name no file prove nothing about a folder that holds files, however
        // consistent they are.
        if (r.basis != pendingBasis && x.expected.isEmpty() && x.failed.isEmpty() && !r.extra.isEmpty())
            r.nothingCompared = true;
    }
    r.finished = QDateTime::currentDateTimeUtc();
    return r;
}

void addExtra(VerifyResult& result, const CardFolder& folder, const QStringList& known, const QStringList& patterns)
{
    // A name is known as written: beside a recorded A.MOV, an a.mov on a case-sensitive disk is
    // a file the records do not name.
    const QSet<QString> knownSet(known.cbegin(), known.cend());
    // Walked below the folder held, as the files were read: a link (to another card's folder,
    // whose files say something else) is neither listed nor followed, and no other mount entered.
    QStringList files;
    try {
        files = HeldReads::listFiles(folder, QString());
    } catch (const std::exception&) {
        return;
    }
    // What a card's listing leaves out is no file of the backup's either: the system's own
    // folders and files that a computer leaves on a disk it was shown.
    const auto systemLeft = [](const QString& relPath) {
        const QStringList parts = relPath.split(QLatin1Char('/'));
        for (qsizetype i = 0; i + 1 < parts.size(); ++i)
            if (Scanner::junkDirs().contains(parts[i])) return true;
        const QString& name = parts.last();
        return name == QLatin1String(".DS_Store") || name.startsWith(QLatin1String("._"));
    };
    std::stable_sort(files.begin(), files.end(), Scanner::pathLess);
    // The work folders in any letter case: a card holding a folder of such a name is refused
    // before it is copied, so none of a card's files lies in one.
    QStringList work;
    for (const QString& folder : {Layout::reportDirName, Layout::proxyDirName, Layout::mhlDirName})
        work.append(folder + QLatin1Char('/'));
    const IgnorePatterns::Matcher ignore(patterns);
    QStringList extra;
    for (const QString& relPath : files) {
        if (knownSet.contains(relPath) || systemLeft(relPath)) continue;
        if (std::any_of(work.cbegin(), work.cend(),
                        [&](const QString& w) { return relPath.startsWith(w, Qt::CaseInsensitive); }))
            continue;
        if (ignore.ignored(relPath)) continue;
        // Only a plain file is a file of a card: the walk also names links and FIFOs, asked here
        // as they stand (a link is never followed).
        try {
            const auto facts = IO::fileFacts(folder, relPath);
            if (!facts || !facts->isFile()) continue;
        } catch (const IOError&) {
            IOError::stopIfGivenUp("stat", folder.pathOf(relPath));
            continue;
        }
        extra.append(relPath);
    }
    result.extra = extra;
}

} // namespace BackupVerifier
} // namespace tarvo
