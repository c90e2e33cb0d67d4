#include "records/MHLReader.h"

#include "foundation/C4.h"
#include "foundation/IO.h"
#include "foundation/Layout.h"
#include "records/IgnorePatterns.h"
#include "records/RecordFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>
#include <QXmlStreamReader>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace tarvo {

namespace {

QString pad4(int64_t n)
{
    QString digits = QString::number(n < 0 ? -n : n);
    while (digits.size() < 4 - (n < 0 ? 1 : 0))
        digits.prepend(u'0');
    return n < 0 ? QStringLiteral("-") + digits : digits;
}

// ASC MHL documents nest a few levels deep; a deeper one is refused before it can exhaust the
// stack of the tree walks.
constexpr int kMaxDepth = 256;

// The bytes of a file of the history, read as any record of a card folder is (no link followed,
// no FIFO waited on, no more than RecordFiles::maxBytes); the error names the path and the reason.
QByteArray readWholeFile(const QString& path)
{
    try {
        return RecordFiles::read(path);
    } catch (const IOError& e) {
        if (e.op == QLatin1String("read") && (e.code == EINVAL || e.code == EISDIR))
            throw MHLXmlError(path + QStringLiteral(" is not a regular file"));
        throw MHLXmlError(e.description());
    }
}

std::optional<QByteArray> tryReadWholeFile(const QString& path)
{
    try {
        return readWholeFile(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A decimal integer with an optional sign, nothing else; nothing when it does not fit.
std::optional<int64_t> parseSignedDecimal(const QString& text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    if (i >= text.size())
        return std::nullopt;
    uint64_t value = 0;
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int64_t>::max());
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const uint64_t digit = c - u'0';
        if (value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    if (negative)
        return value == uint64_t(std::numeric_limits<int64_t>::max()) + 1
            ? std::numeric_limits<int64_t>::min()
            : -int64_t(value);
    return int64_t(value);
}

// A non-empty run of decimal digits that fits, nothing else.
std::optional<int64_t> parseDigits(const QString& text)
{
    if (text.isEmpty() || text.at(0) == u'+' || text.at(0) == u'-')
        return std::nullopt;
    return parseSignedDecimal(text);
}

QString trimmedPath(const QString& text)
{
    QString path = text.trimmed();
    path.replace(u'\\', u'/');
    return path;
}

const XmlElement* firstChild(const XmlElement* node, const QString& name, const QString& uri)
{
    const auto found = MHLReader::children(node, name, uri);
    return found.empty() ? nullptr : found.front();
}

void collectDescendants(const XmlElement* e, const QString& name, const QString& uri,
                        std::vector<const XmlElement*>& out)
{
    if (e->localName == name && e->namespaceUri == uri)
        out.push_back(e);
    for (const auto& child : e->children)
        collectDescendants(child.get(), name, uri, out);
}

} // namespace

// ---------------------------------------------------------------------------------------------

bool MHLFileRecord::failed() const
{
    return std::any_of(hashes.begin(), hashes.end(), [](const MHLHash& h) {
        return h.action && *h.action == QStringLiteral("failed");
    });
}

std::optional<MHLFileRecord> MHLHistory::record(const QString& path) const
{
    const auto it = files.find(path.toLower());
    if (it == files.end())
        return std::nullopt;
    return it->second;
}

bool MHLHistory::ignoresReportFolder() const
{
    return IgnorePatterns::ignored(Layout::reportDirName + QStringLiteral("/x"), ignore);
}

MHLFormatError::MHLFormatError(const QString& what)
    : std::runtime_error((QStringLiteral("invalid value ") + what).toStdString()), what_(what)
{
}

MHLXmlError::MHLXmlError(const QString& message) : std::runtime_error(message.toStdString()) {}

std::optional<QString> XmlElement::attribute(const QString& name) const
{
    for (const auto& [key, value] : attributes) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

namespace MHLReader {

// ---------------------------------------------------------------------------------------------
// XML

std::unique_ptr<XmlElement> parseXml(const QByteArray& bytes)
{
    QXmlStreamReader reader(bytes);
    reader.setNamespaceProcessing(true);
    std::unique_ptr<XmlElement> root;
    std::vector<XmlElement*> stack;
    QString refusal;

    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        switch (token) {
        case QXmlStreamReader::DTD:
            // A history never needs a document type; refusing it rules out entity declarations,
            // external entities and entity expansion bombs in files from outside disks.
            refusal = QStringLiteral("a document type declaration is not allowed");
            reader.raiseError(refusal);
            break;
        case QXmlStreamReader::EntityReference:
            refusal = QStringLiteral("the entity reference &") + reader.name().toString()
                + QStringLiteral("; is not allowed");
            reader.raiseError(refusal);
            break;
        case QXmlStreamReader::StartElement: {
            if (stack.size() >= size_t(kMaxDepth)) {
                reader.raiseError(QStringLiteral("the elements are nested too deeply"));
                break;
            }
            auto element = std::make_unique<XmlElement>();
            element->localName = reader.name().toString();
            element->namespaceUri = reader.namespaceUri().toString();
            const auto attrs = reader.attributes();
            element->attributes.reserve(attrs.size());
            for (const auto& a : attrs)
                element->attributes.emplace_back(a.qualifiedName().toString(), a.value().toString());
            XmlElement* raw = element.get();
            if (stack.empty())
                root = std::move(element);
            else
                stack.back()->children.push_back(std::move(element));
            stack.push_back(raw);
            break;
        }
        case QXmlStreamReader::EndElement:
            // An element keeps only its own text: copying every child's text into each parent
            // would make a deeply nested document cost its size times its depth.
            stack.pop_back();
            break;
        case QXmlStreamReader::Characters:
            if (!stack.empty())
                stack.back()->text += reader.text();
            break;
        default:
            break;
        }
    }
    if (reader.hasError()) {
        throw MHLXmlError(QStringLiteral("XML error at line ") + QString::number(reader.lineNumber())
                          + QStringLiteral(", column ") + QString::number(reader.columnNumber())
                          + QStringLiteral(": ") + reader.errorString());
    }
    if (!root)
        throw MHLXmlError(QStringLiteral("XML error: the document has no root element"));
    return root;
}

std::unique_ptr<XmlElement> parseXmlFile(const QString& path)
{
    return parseXml(readWholeFile(path));
}

QByteArray readBytes(const QString& path)
{
    return readWholeFile(path);
}

std::vector<const XmlElement*> elements(const XmlElement* node)
{
    std::vector<const XmlElement*> out;
    if (!node)
        return out;
    out.reserve(node->children.size());
    for (const auto& child : node->children)
        out.push_back(child.get());
    return out;
}

std::vector<const XmlElement*> children(const XmlElement* node, const QString& name,
                                        const QString& uri)
{
    std::vector<const XmlElement*> out;
    if (!node)
        return out;
    for (const auto& child : node->children) {
        if (child->localName == name && child->namespaceUri == uri)
            out.push_back(child.get());
    }
    return out;
}

std::vector<const XmlElement*> descendants(const XmlElement* start, const QString& name,
                                           const QString& uri)
{
    std::vector<const XmlElement*> out;
    if (start)
        collectDescendants(start, name, uri, out);
    return out;
}

QString describe(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

// ---------------------------------------------------------------------------------------------
// Small readers

std::optional<QDateTime> parseDate(const QString& input)
{
    // Blanks only, not line breaks.
    qsizetype begin = 0, end = input.size();
    while (begin < end && input.at(begin) == u' ')
        ++begin;
    while (end > begin && input.at(end - 1) == u' ')
        --end;
    QString text = input.mid(begin, end - begin);

    const qsizetype dot = text.indexOf(u'.');
    if (dot >= 0) {
        qsizetype runEnd = dot + 1;
        while (runEnd < text.size() && text.at(runEnd) >= u'0' && text.at(runEnd) <= u'9')
            ++runEnd;
        QString fraction = text.mid(dot + 1, runEnd - dot - 1);
        if (fraction.size() > 3)
            fraction.truncate(3);
        while (fraction.size() < 3)
            fraction += u'0';
        text = text.left(dot + 1) + fraction + text.mid(runEnd);
    }
    const qsizetype t = text.indexOf(u'T');
    if (t >= 0) {
        const QString after = text.mid(t + 1);
        if (!after.contains(u'Z') && !after.contains(u'+') && !after.contains(u'-'))
            text += u'Z';
    }

    static const QRegularExpression form(QStringLiteral(
        "^([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\\.([0-9]{3}))?"
        "(?:(Z)|([+-])([0-9]{2}):?([0-9]{2}))$"));
    const auto m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const int ms = m.capturedLength(7) > 0 ? m.captured(7).toInt() : 0;
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offset = 0;
    if (m.capturedLength(8) == 0) {
        const int hours = m.captured(10).toInt();
        const int minutes = m.captured(11).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offset = (hours * 3600 + minutes * 60) * (m.captured(9) == QStringLiteral("-") ? -1 : 1);
    }
    QDateTime result(date, time, QTimeZone(offset));
    if (!result.isValid())
        return std::nullopt;
    return result.toUTC();
}

std::optional<int64_t> leadingNumber(const QString& fileName)
{
    qsizetype run = 0;
    while (run < fileName.size() && fileName.at(run) >= u'0' && fileName.at(run) <= u'9')
        ++run;
    if (run == 0 || run >= fileName.size() || fileName.at(run) != u'_')
        return std::nullopt;
    return parseDigits(fileName.left(run));
}

// ---------------------------------------------------------------------------------------------
// Chain and generations

std::optional<std::vector<MHLChainEntry>> readChain(const QString& ascmhlDir, QStringList& problems)
{
    const QString file = ascmhlDir + u'/' + Layout::mhlChainName;
    if (!QFileInfo::exists(file))
        return std::nullopt;
    std::vector<MHLChainEntry> entries;
    try {
        const auto root = parseXmlFile(file);
        for (const XmlElement* e : descendants(root.get(), QStringLiteral("hashlist"),
                                               directoryNamespace)) {
            MHLChainEntry entry;
            const QString nr = e->attribute(QStringLiteral("sequencenr")).value_or(QStringLiteral("0"));
            const auto seq = parseSignedDecimal(nr);
            if (!seq)
                throw MHLFormatError(QStringLiteral("sequencenr"));
            entry.seq = *seq;
            if (const XmlElement* p = firstChild(e, QStringLiteral("path"), directoryNamespace))
                entry.path = p->text.trimmed();
            if (const XmlElement* c = firstChild(e, QStringLiteral("c4"), directoryNamespace))
                entry.c4 = c->text.trimmed();
            entries.push_back(std::move(entry));
        }
    } catch (const std::exception& error) {
        problems << QStringLiteral("Cannot read ascmhl_chain.xml: ") + describe(error);
        return std::nullopt;
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const MHLChainEntry& a, const MHLChainEntry& b) { return a.seq < b.seq; });
    return entries;
}

std::optional<std::vector<MHLChainEntry>> readChain(const QString& ascmhlDir)
{
    QStringList dropped;
    return readChain(ascmhlDir, dropped);
}

MHLGeneration parseGeneration(const QString& path, int64_t seq)
{
    const auto root = parseXmlFile(path);
    const QString& ns = mhlNamespace;
    MHLGeneration generation;
    generation.seq = seq;
    generation.fileName = path.section(u'/', -1);

    for (const XmlElement* ignore : descendants(root.get(), QStringLiteral("ignore"), ns)) {
        for (const XmlElement* pattern : children(ignore, QStringLiteral("pattern"), ns)) {
            const QString text = IgnorePatterns::trimmed(pattern->text);
            if (!text.isEmpty())
                generation.ignore << text;
        }
    }

    for (const XmlElement* hashes : descendants(root.get(), QStringLiteral("hashes"), ns)) {
        for (const XmlElement* hash : children(hashes, QStringLiteral("hash"), ns)) {
            const XmlElement* pathElement = firstChild(hash, QStringLiteral("path"), ns);
            if (!pathElement)
                continue;
            MHLFileRecord record;
            record.path = trimmedPath(pathElement->text);
            if (const auto size = pathElement->attribute(QStringLiteral("size")))
                record.size = parseDigits(*size);
            if (const auto modified = pathElement->attribute(QStringLiteral("lastmodificationdate")))
                record.modified = parseDate(*modified);
            if (const XmlElement* previous = firstChild(hash, QStringLiteral("previousPath"), ns))
                record.previousPath = trimmedPath(previous->text);
            for (const XmlElement* child : elements(hash)) {
                if (child->namespaceUri == ns
                    && (child->localName == QStringLiteral("path")
                        || child->localName == QStringLiteral("previousPath")
                        // Free-form metadata that other tools attach to a file is no hash.
                        || child->localName == QStringLiteral("metadata")))
                    continue;
                MHLHash h;
                h.algorithm = child->localName;
                h.value = child->text.trimmed();
                h.action = child->attribute(QStringLiteral("action"));
                record.hashes.push_back(std::move(h));
            }
            record.generation = seq;
            generation.files.push_back(std::move(record));
        }
    }
    return generation;
}

namespace {

// The generation files in the history folder: every *.mhl that is not hidden.
QStringList generationFileNames(const QString& dir)
{
    QStringList names;
    const QStringList entries = QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString& name : entries) {
        if (name.startsWith(u'.'))
            continue;
        if (QFileInfo(name).suffix().toLower() == QStringLiteral("mhl"))
            names << name;
    }
    return names;
}

// Without a chain the file names' numbers give the order, so that a history whose chain was lost
// is still read.
std::vector<std::pair<int64_t, QString>> orderByName(const QStringList& names, QStringList& problems)
{
    std::vector<std::pair<int64_t, QString>> reading;
    if (names.isEmpty())
        return reading;
    problems << Layout::mhlChainName
            + QStringLiteral(" is missing — generations are read by the number in the file name.");
    for (const QString& name : names)
        reading.emplace_back(leadingNumber(name).value_or(std::numeric_limits<int64_t>::max()), name);
    std::sort(reading.begin(), reading.end());
    return reading;
}

// With a chain its order counts. Every entry is checked against the bytes of its file, so that a
// changed generation is reported, and every file the chain does not name is reported too.
std::vector<std::pair<int64_t, QString>> orderByChain(const QString& dir,
                                                      const std::vector<MHLChainEntry>& chain,
                                                      const QStringList& names, QStringList& problems)
{
    std::vector<std::pair<int64_t, QString>> reading;
    for (const MHLChainEntry& entry : chain) {
        const QString file = dir + u'/' + entry.path;
        if (entry.path.contains(u'/') || entry.path.contains(u'\\') || entry.path.isEmpty()
            || !QFileInfo::exists(file)) {
            problems << QStringLiteral("The ASC MHL chain lists generation ") + pad4(entry.seq)
                    + QStringLiteral(", but its file is missing: ") + entry.path;
            continue;
        }
        if (const auto bytes = tryReadWholeFile(file)) {
            if (C4::of(*bytes) != entry.c4)
                problems << QStringLiteral("ASC MHL generation ") + pad4(entry.seq)
                        + QStringLiteral(" does not match the chain (the MHL file was changed).");
        }
        reading.emplace_back(entry.seq, entry.path);
    }
    QStringList sorted = names;
    std::sort(sorted.begin(), sorted.end());
    for (const QString& name : sorted) {
        const bool chained = std::any_of(chain.begin(), chain.end(), [&](const MHLChainEntry& e) {
            return e.path.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (!chained)
            problems << QStringLiteral("ASC MHL file not in the chain: ") + name;
    }
    return reading;
}

// Later generations win: a record replaces the one of its path (and of the path it was renamed
// from), and only records that did not fail count as the last good one.
void collectRecords(MHLHistory& history)
{
    for (const MHLGeneration& generation : history.generations) {
        for (const MHLFileRecord& record : generation.files) {
            const QString key = record.path.toLower();
            if (record.previousPath && !record.previousPath->isEmpty()) {
                const QString previousKey = record.previousPath->toLower();
                if (previousKey != key) {
                    history.files.erase(previousKey);
                    history.lastGood.erase(previousKey);
                }
            }
            history.files[key] = record;
            if (!record.failed())
                history.lastGood[key] = record;
        }
        for (const QString& pattern : generation.ignore) {
            if (!history.ignore.contains(pattern))
                history.ignore << pattern;
        }
    }
}

} // namespace

std::optional<MHLHistory> read(const QString& cardPath)
{
    const QString dir = cardPath + u'/' + Layout::mhlDirName;
    if (RecordFiles::isLink(dir)) {
        // A linked history could hold anything from anywhere; it is reported, never read.
        MHLHistory refused;
        refused.chainProblems << dir + QStringLiteral(" is a symbolic link and was not read.");
        return refused;
    }
    const QFileInfo dirInfo(dir);
    if (!dirInfo.exists() || !dirInfo.isDir())
        return std::nullopt;

    const QStringList names = generationFileNames(dir);
    QStringList problems;
    const auto chain = readChain(dir, problems);
    const auto reading = chain ? orderByChain(dir, *chain, names, problems) : orderByName(names, problems);

    MHLHistory history;
    for (const auto& [seq, name] : reading) {
        try {
            history.generations.push_back(parseGeneration(dir + u'/' + name, seq));
        } catch (const std::exception& error) {
            problems << QStringLiteral("Cannot read ASC MHL generation ") + pad4(seq)
                    + QStringLiteral(": ") + describe(error);
        }
    }
    if (history.generations.empty() && problems.isEmpty())
        return std::nullopt;

    collectRecords(history);
    history.chain = chain.value_or(std::vector<MHLChainEntry>{});
    history.chainProblems = problems;
    return history;
}

} // namespace MHLReader
} // namespace tarvo
