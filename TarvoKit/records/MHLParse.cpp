// The streaming reader of one generation file: it parses the XML as the file streams from the
// disk, hashes the same bytes for the chain's C4 id on the way, and hands records over in batches.

#include "records/MHLReaderInternal.h"

#include "foundation/C4.h"
#include "foundation/Errors.h"
#include "platform/DoorStep.h"
#include "platform/FileCalls.h"
#include "platform/SerialQueue.h"
#include "records/IgnorePatterns.h"
#include "records/RecordFiles.h"

#include <QCryptographicHash>
#include <QXmlStreamReader>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>

namespace tarvo {
namespace MHLReader {

using namespace Internal;

namespace {

// A generation file is read as it streams from the disk, never held whole: a card of a million
// frames writes generations of hundreds of megabytes. Up to this size a generation is read; a
// larger file is no history of a card and is refused unread.
constexpr int64_t kMaxGenerationBytes = int64_t(1) << 30;

// The SHA-512 of a generation's bytes, worked out on a thread of its own while the XML reader
// goes through the same bytes: the two together take little more than the parsing alone. At most
// a few blocks wait for it, so a slow hash never holds much of the file.
class BlockHasher {
public:
    BlockHasher()
        : thread_([this] { run(); })
    {
    }
    ~BlockHasher() { finish(); }
    BlockHasher(const BlockHasher&) = delete;
    BlockHasher& operator=(const BlockHasher&) = delete;

    void add(const QByteArray& block)
    {
        std::unique_lock lock(mutex_);
        space_.wait(lock, [&] { return waiting_.size() < kMaxWaiting; });
        waiting_.push_back(block);
        ready_.notify_one();
    }
    // Waits until every block is hashed; the digest of them all.
    QByteArray finish()
    {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_one();
        if (thread_.joinable()) thread_.join();
        return digest_;
    }

private:
    static constexpr size_t kMaxWaiting = 16;

    void run()
    {
        pthread_setname_np(pthread_self(), SerialQueue::threadName(QStringLiteral("tarvo.mhl-c4")).constData());
        QCryptographicHash sha(QCryptographicHash::Sha512);
        for (;;) {
            QByteArray block;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return !waiting_.empty() || closed_; });
                if (waiting_.empty()) break;
                block = std::move(waiting_.front());
                waiting_.pop_front();
            }
            space_.notify_one();
            sha.addData(block);
        }
        digest_ = sha.result();
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable space_;
    std::deque<QByteArray> waiting_;
    bool closed_ = false;
    QByteArray digest_;
    std::thread thread_;
};

// A generation file opened as outside input (no link followed, nothing but a plain file), read
// front to back by the XML reader while every byte also goes into the SHA-512 of its C4 id, so
// that one pass both parses the file and proves it against the chain.
class GenerationFile final : public QIODevice {
public:
    GenerationFile(const HistoryFolder& dir, const QString& name) : path_(dir.pathOf(name))
    {
        const QString& path = path_;
        fd_ = dir.open(name).release();
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            const int code = errno;
            FileCalls::closeFile(fd_);
            throw MHLXmlError(IOError(QStringLiteral("stat"), path, code).description());
        }
        if (!S_ISREG(st.st_mode)) {
            FileCalls::closeFile(fd_);
            throw MHLXmlError(path + QStringLiteral(" is not a regular file"));
        }
        if (int64_t(st.st_size) > kMaxGenerationBytes) {
            FileCalls::closeFile(fd_);
            throw MHLXmlError(tooLarge());
        }
        hasher_ = std::make_unique<BlockHasher>();
        QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    ~GenerationFile() override
    {
        hasher_.reset();
        if (fd_ >= 0) FileCalls::closeFile(fd_);
    }
    GenerationFile(const GenerationFile&) = delete;
    GenerationFile& operator=(const GenerationFile&) = delete;

    bool isSequential() const override { return true; }
    // The failed read that cut the file short, if one did.
    const std::optional<QString>& failure() const { return failure_; }

    // A history is XML from its first byte: a byte order mark and blank space at most, then "<".
    // A file that begins otherwise is no history, whatever follows; it is refused at its first
    // block (MHLXmlError), never read on to its end. A document in UTF-16 is left to the XML
    // reader, and so is a short file of blank space alone (it has no root element).
    void requireXmlStart()
    {
        if (used_ >= block_.size() && !atEnd_) nextBlock();
        if (failure_) return;
        const QByteArray& b = block_;
        if (b.startsWith("\xFE\xFF") || b.startsWith("\xFF\xFE")) return;
        qsizetype i = b.startsWith("\xEF\xBB\xBF") ? 3 : 0;
        while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\r' || b[i] == '\n')) ++i;
        if (i < b.size() && b[i] == '<') return;
        if (i >= b.size() && atEnd_) return;
        QString first;
        if (i < b.size()) {
            const QByteArray start = b.mid(i, 8);
            for (qsizetype k = 0; k < start.size(); ++k)
                first += (k ? QStringLiteral(" ") : QString()) + QString::asprintf("%02X", uint8_t(start[k]));
            first = QStringLiteral("it begins with the bytes ") + first + (start.size() < b.size() - i ? QStringLiteral(" …") : QString());
        } else {
            first = QStringLiteral("it begins with more than %1 KiB of blank space").arg(b.size() >> 10);
        }
        throw MHLXmlError(path_ + QStringLiteral(" is not an XML document (") + first
                          + QStringLiteral("), so it is no ASC MHL generation; it was not read further."));
    }

    // Reads whatever the XML reader left and gives the C4 id of all the file's bytes; nothing
    // when a read failed (then no id can be told).
    std::optional<QString> c4()
    {
        while (!failure_ && !atEnd_) {
            used_ = block_.size();
            nextBlock();
        }
        const QByteArray digest = hasher_->finish();
        if (failure_) return std::nullopt;
        return C4::ofSHA512(digest);
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (failure_) return -1;
        if (used_ >= block_.size() && !atEnd_) nextBlock();
        if (failure_) return -1;
        const qint64 n = std::min<qint64>(maxSize, block_.size() - used_);
        if (n <= 0) return 0;
        std::memcpy(data, block_.constData() + used_, size_t(n));
        used_ += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    static constexpr qsizetype kBlock = qsizetype(1) << 20;

    void nextBlock()
    {
        // A read whose disk was given up while one of its calls was held reads no further block.
        if (!DoorStep::stillAsked()) {
            failure_ = IOError(QStringLiteral("read"), path_, ECANCELED).description();
            return;
        }
        // A new block each time: the hasher may still hold the last one.
        QByteArray block(kBlock, Qt::Uninitialized);
        const int64_t got = FileCalls::readAll(fd_, block.data(), size_t(kBlock), offset_);
        if (got < 0) {
            failure_ = IOError(QStringLiteral("read"), path_, errno).description();
            return;
        }
        block.truncate(qsizetype(got));
        if (got < kBlock) atEnd_ = true;
        offset_ += got;
        if (offset_ > kMaxGenerationBytes) {
            failure_ = tooLarge();
            return;
        }
        block_ = block;
        used_ = 0;
        if (got > 0) hasher_->add(block_);
    }

    QString tooLarge() const
    {
        return path_ + QStringLiteral(" is larger than %1 MiB, more than any ASC MHL generation of a card holds; it "
                                      "was not read.")
                           .arg(kMaxGenerationBytes >> 20);
    }

    QString path_;
    int fd_ = -1;
    int64_t offset_ = 0;
    bool atEnd_ = false;
    std::optional<QString> failure_;
    QByteArray block_;
    qsizetype used_ = 0;
    std::unique_ptr<BlockHasher> hasher_;
};

// The names and actions of almost every hash are a handful of words: one shared copy of each
// keeps a million records from holding a million copies of "xxh64" and "original".
QString shared(QStringView text, std::initializer_list<QStringView> known, const std::vector<QString>& copies)
{
    qsizetype i = 0;
    for (QStringView k : known) {
        if (k == text) return copies[size_t(i)];
        ++i;
    }
    return text.toString();
}

QString algorithmName(QStringView text)
{
    static const std::vector<QString> copies{QStringLiteral("xxh64"), QStringLiteral("xxh128"), QStringLiteral("md5"),
                                             QStringLiteral("sha1"), QStringLiteral("xxh3"), QStringLiteral("c4")};
    return shared(text, {u"xxh64", u"xxh128", u"md5", u"sha1", u"xxh3", u"c4"}, copies);
}

QString actionName(QStringView text)
{
    static const std::vector<QString> copies{QStringLiteral("original"), QStringLiteral("verified"),
                                             QStringLiteral("failed")};
    return shared(text, {u"original", u"verified", u"failed"}, copies);
}

// The date of a record in the form every writer uses ("2025-06-01T16:30:05+02:00" or "…Z"),
// read without a regular expression; every other form goes through parseDate. The results are
// the same.
std::optional<QDateTime> fastDate(QStringView t)
{
    const auto digit = [&](qsizetype i) { return t[i] >= u'0' && t[i] <= u'9'; };
    const auto num = [&](qsizetype i, int count) {
        int v = 0;
        for (int k = 0; k < count; ++k) v = v * 10 + (t[i + k].unicode() - u'0');
        return v;
    };
    if (t.size() != 20 && t.size() != 25) return std::nullopt;
    static constexpr int digits[] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
    for (int i : digits)
        if (!digit(i)) return std::nullopt;
    if (t[4] != u'-' || t[7] != u'-' || t[10] != u'T' || t[13] != u':' || t[16] != u':') return std::nullopt;
    int offset = 0;
    if (t.size() == 20) {
        if (t[19] != u'Z') return std::nullopt;
    } else {
        if ((t[19] != u'+' && t[19] != u'-') || !digit(20) || !digit(21) || t[22] != u':' || !digit(23) || !digit(24))
            return std::nullopt;
        const int hours = num(20, 2), minutes = num(23, 2);
        if (hours > 23 || minutes > 59) return std::nullopt;
        offset = (hours * 3600 + minutes * 60) * (t[19] == u'-' ? -1 : 1);
        // Beyond 14 hours no time zone exists; parseDate gives nothing for such an offset either.
        if (offset > 14 * 3600 || offset < -14 * 3600) return std::nullopt;
    }
    const QDate date(num(0, 4), num(5, 2), num(8, 2));
    const QTime time(num(11, 2), num(14, 2), num(17, 2));
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    static const qint64 epochDay = QDate(1970, 1, 1).toJulianDay();
    const int64_t days = date.toJulianDay() - epochDay;
    const int64_t ms = days * 86400000 + int64_t(time.msecsSinceStartOfDay()) - int64_t(offset) * 1000;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

std::optional<int64_t> digitsOf(QStringView text)
{
    // Up to 18 digits always fit; longer runs go the careful way.
    if (text.isEmpty() || text.size() > 18) return text.isEmpty() ? std::nullopt : parseDigits(text.toString());
    int64_t v = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        v = v * 10 + (c.unicode() - u'0');
    }
    return v;
}

// One open element while a generation streams past: what it is to the history, and the text it
// gathers when its text is wanted.
struct Frame {
    enum class Text : uint8_t { none, pattern, path, previousPath, hash };
    Text text = Text::none;
    bool hashes = false;         // a hashes element: its hash children are file records
    bool ignore = false;         // an ignore element: its pattern children are patterns
    bool record = false;         // a hash element of a hashes element: one file record
    bool sawPath = false;        // (record) its first path child was read
    bool sawPrevious = false;    // (record) its first previousPath child was read
    qsizetype index = -1;        // the record (record, path, previousPath, hash) in the generation
    qsizetype hashIndex = -1;    // (hash) the hash in its record
    QString buffer;
};

// With a builder the records are made on its thread as the parsing goes on (and indexed when
// index). A batch is handed over only when no record in it is open, so that the drafts of a batch
// are final when it goes.
MHLGeneration streamGeneration(GenerationFile& file, const QString& path, int64_t seq,
                               RecordBuilder* builder = nullptr, bool index = false)
{
    constexpr size_t kBatch = 4096;
    qsizetype openRecords = 0;
    const QString& ns = mhlNamespace;
    MHLGeneration generation;
    generation.seq = seq;
    generation.fileName = path.section(u'/', -1);
    file.requireXmlStart();
    std::unique_ptr<DraftBatch> batch = builder ? builder->spare() : std::make_unique<DraftBatch>();
    const auto handOver = [&] {
        if (batch->drafts.empty()) return;
        if (builder) {
            builder->add(std::move(batch), &generation.files, seq, index);
            batch = builder->spare();
            return;
        }
        makeRecords(*batch, seq, generation.files, nullptr, nullptr);
        batch->clear();
    };
    try {
        QXmlStreamReader reader(&file);
        reader.setNamespaceProcessing(true);
        // Frames are kept for reuse, so that the text buffers keep their capacity from file to file.
        std::vector<Frame> frames(16);
        qsizetype depth = 0;
        bool sawRoot = false;
        QString lastDateText;
        std::optional<QDateTime> lastDate;

        while (!reader.atEnd()) {
            const auto token = reader.readNext();
            switch (token) {
            case QXmlStreamReader::DTD:
                // A history never needs a document type; refusing it rules out entity declarations,
                // external entities and entity expansion bombs in files from outside disks.
                reader.raiseError(QStringLiteral("a document type declaration is not allowed"));
                break;
            case QXmlStreamReader::EntityReference:
                reader.raiseError(QStringLiteral("the entity reference &") + reader.name().toString()
                                  + QStringLiteral("; is not allowed"));
                break;
            case QXmlStreamReader::StartElement: {
                if (depth >= kMaxDepth) {
                    reader.raiseError(QStringLiteral("the elements are nested too deeply"));
                    break;
                }
                const QStringView name = reader.name();
                const bool inNs = reader.namespaceUri() == ns;
                // Attributes are looked at only where the history has any.
                std::optional<QXmlStreamAttributes> attributes;
                const auto attribute = [&](QStringView key) -> std::optional<QStringView> {
                    if (!attributes) attributes = reader.attributes();
                    // Read through a const list: a loop over the list itself would copy it first.
                    for (const auto& a : std::as_const(*attributes))
                        if (a.qualifiedName() == key) return a.value();
                    return std::nullopt;
                };
                if (!sawRoot) {
                    sawRoot = true;
                    const auto version = attribute(u"version");
                    requireRoot(name, reader.namespaceUri(),
                                version ? std::optional<QString>(version->toString()) : std::nullopt,
                                QStringLiteral("hashlist"), ns, QStringLiteral("hash list"));
                }
                if (size_t(depth) >= frames.size()) frames.resize(frames.size() * 2);
                Frame* parent = depth > 0 ? &frames[size_t(depth - 1)] : nullptr;
                Frame& f = frames[size_t(depth)];
                ++depth;
                f.text = Frame::Text::none;
                f.hashes = inNs && name == u"hashes";
                f.ignore = inNs && name == u"ignore";
                f.record = false;
                f.sawPath = f.sawPrevious = false;
                f.index = f.hashIndex = -1;
                f.buffer.truncate(0);

                if (parent && parent->hashes && inNs && name == u"hash") {
                    f.record = true;
                    ++openRecords;
                    f.index = qsizetype(batch->drafts.size());
                    batch->drafts.emplace_back();
                }
                if (parent && parent->ignore && inNs && name == u"pattern") f.text = Frame::Text::pattern;
                if (parent && parent->record) {
                    Draft& record = batch->drafts[size_t(parent->index)];
                    if (inNs && name == u"path") {
                        if (!parent->sawPath) {
                            parent->sawPath = true;
                            f.text = Frame::Text::path;
                            f.index = parent->index;
                            if (const auto size = attribute(u"size")) record.size = digitsOf(*size);
                            if (const auto modified = attribute(u"lastmodificationdate")) {
                                // Files written in the same second share their date text.
                                if (*modified != lastDateText) {
                                    lastDateText = modified->toString();
                                    lastDate = fastDate(*modified);
                                    if (!lastDate) lastDate = parseDate(lastDateText);
                                }
                                record.modified = lastDate;
                            }
                        }
                    } else if (inNs && name == u"previousPath") {
                        if (!parent->sawPrevious) {
                            parent->sawPrevious = true;
                            f.text = Frame::Text::previousPath;
                            f.index = parent->index;
                        }
                    } else if (!(inNs && name == u"metadata")) {
                        // Free-form metadata that other tools attach to a file is no hash; every
                        // other element of a file is one, whatever its namespace.
                        DraftHash h;
                        h.algorithm = algorithmName(name);
                        if (const auto action = attribute(u"action")) h.action = actionName(*action);
                        h.draft = size_t(parent->index);
                        f.text = Frame::Text::hash;
                        f.index = parent->index;
                        f.hashIndex = qsizetype(batch->hashes.size());
                        batch->hashes.push_back(std::move(h));
                    }
                }
                break;
            }
            case QXmlStreamReader::EndElement: {
                Frame& f = frames[size_t(--depth)];
                switch (f.text) {
                case Frame::Text::pattern: {
                    const QString text = IgnorePatterns::trimmed(f.buffer);
                    if (!text.isEmpty()) generation.ignore << QString(text.constData(), text.size());
                    break;
                }
                // A path is kept as written, blanks and tabs at its ends included: a card can hold
                // " a.mov" beside "a.mov", and every tool that verifies a drive looks for the
                // name the history spells, character for character.
                case Frame::Text::path: {
                    Draft& d = batch->drafts[size_t(f.index)];
                    d.path = batch->keep(QStringView(f.buffer), d.pathSize);
                    break;
                }
                case Frame::Text::previousPath: {
                    Draft& d = batch->drafts[size_t(f.index)];
                    d.previous = batch->keep(QStringView(f.buffer), d.previousSize);
                    d.hasPrevious = true;
                    break;
                }
                case Frame::Text::hash: {
                    DraftHash& h = batch->hashes[size_t(f.hashIndex)];
                    h.value = batch->keep(QStringView(f.buffer).trimmed(), h.valueSize);
                    break;
                }
                case Frame::Text::none:
                    break;
                }
                // A hash element without a path names no file.
                if (f.record && !f.sawPath) batch->drafts[size_t(f.index)].dropped = true;
                if (f.record && --openRecords == 0 && batch->drafts.size() >= kBatch) handOver();
                break;
            }
            case QXmlStreamReader::Characters:
                if (depth > 0 && frames[size_t(depth - 1)].text != Frame::Text::none)
                    frames[size_t(depth - 1)].buffer += reader.text();
                break;
            default:
                break;
            }
        }
        if (file.failure()) throw MHLXmlError(*file.failure());
        if (reader.hasError()) {
            throw MHLXmlError(QStringLiteral("XML error at line ") + QString::number(reader.lineNumber())
                              + QStringLiteral(", column ") + QString::number(reader.columnNumber())
                              + QStringLiteral(": ") + reader.errorString());
        }
        if (!sawRoot) throw MHLXmlError(QStringLiteral("XML error: the document has no root element"));
        handOver();
    } catch (...) {
        // The builder may still be making records handed over; they go with this generation.
        if (builder) builder->barrier();
        throw;
    }
    // The file list is the builder's until it has made every record of it.
    if (builder) builder->barrier();
    return generation;
}

} // namespace

namespace Internal {

GenerationRead readGeneration(const HistoryFolder& dir, const QString& name, int64_t seq, RecordBuilder* builder,
                              bool index)
{
    GenerationRead out;
    const QString path = dir.pathOf(name);
    std::unique_ptr<GenerationFile> file;
    try {
        file = std::make_unique<GenerationFile>(dir, name);
    } catch (const std::exception& e) {
        out.error = describe(e);
        return out;
    }
    try {
        out.generation = streamGeneration(*file, path, seq, builder, index);
    } catch (const std::exception& e) {
        out.error = describe(e);
        // A file the reader gave up on is unreadable whatever the rest of it holds: it is not read
        // on for its C4 id (a file of a gigabyte that is no history would hold the reading for
        // minutes), and its problem already makes the history damaged.
        return out;
    }
    out.c4 = file->c4();
    return out;
}

MHLGeneration parseGenerationIn(const HistoryFolder& dir, const QString& name, int64_t seq)
{
    GenerationFile file(dir, name);
    return streamGeneration(file, dir.pathOf(name), seq);
}

} // namespace Internal

MHLGeneration parseGeneration(const QString& path, int64_t seq)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0) return parseGenerationIn(HistoryFolder(QStringLiteral(".")), path, seq);
    return parseGenerationIn(HistoryFolder(path.left(slash)), path.mid(slash + 1), seq);
}

} // namespace MHLReader
} // namespace tarvo
