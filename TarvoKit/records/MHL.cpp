#include "records/MHL.h"
#include "records/MHLReaderInternal.h"

#include "foundation/C4.h"
#include "foundation/CardFolder.h"
#include "foundation/Dates.h"
#include "foundation/IO.h"
#include "foundation/Layout.h"
#include "foundation/Messages.h"
#include "foundation/Product.h"
#include "platform/PathText.h"
#include "records/IgnorePatterns.h"
#include "records/MHLReader.h"
#include "records/RecordFiles.h"

#include <QLocale>
#include <QTimeZone>

#include <algorithm>

namespace tarvo {
namespace MHL {

namespace {

QString historyMessage(const QString& cardPath, const QString& rest)
{
    return QStringLiteral("The ASC MHL in ") + cardPath + rest;
}

int destinationIndex(const TarvoReport& report, const QString& cardPath)
{
    for (int i = 0; i < report.destinations.size(); ++i) {
        if (report.destinations.at(i).cardPath == cardPath)
            return i;
    }
    return -1;
}

int64_t countHashed(const TarvoReport& report)
{
    return std::count_if(report.files.begin(), report.files.end(),
                         [](const TarvoReport::FileEntry& f) { return f.xxh64.has_value(); });
}

void line(QString& out, int indent, const QString& text)
{
    out += QString(indent, u' ');
    out += text;
    out += u'\n';
}

// Code units that XML 1.0 cannot carry at all, not even as character references (most control
// characters, U+FFFE, U+FFFF and unpaired surrogates), become U+FFFD: one odd file name must not
// make the whole generation unreadable.
QString xmlSafe(const QString& text)
{
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const char16_t c = out.at(i).unicode();
        bool bad = (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c == 0xFFFE || c == 0xFFFF;
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 < out.size() && QChar::isLowSurrogate(out.at(i + 1).unicode()))
                ++i;
            else
                bad = true;
        } else if (QChar::isLowSurrogate(c)) {
            bad = true;
        }
        if (bad)
            out[i] = QChar(QChar::ReplacementCharacter);
    }
    return out;
}

// Escaped for the XML files: the four entities, and a carriage return as a character reference so
// that the parser's line-end handling does not turn it into a line feed.
QString xmlEscape(const QString& text)
{
    QString out = escape(xmlSafe(text));
    out.replace(u'\r', QStringLiteral("&#13;"));
    return out;
}

// What the reader gets back for a path written here: the path as it stands (the reader keeps
// blanks at its ends), with what XML cannot carry replaced.
QString pathAsReadBack(const QString& path)
{
    return xmlSafe(path);
}

// What the reader gets back for a hash value written here: the value, trimmed.
QString valueAsReadBack(const QString& value)
{
    return xmlSafe(value).trimmed();
}

QString hashLine(const QString& name, const QString& action, const QString& date, const QString& value)
{
    return u'<' + name + QStringLiteral(" action=\"") + action + QStringLiteral("\" hashdate=\"") + date
        + QStringLiteral("\">") + xmlEscape(value) + QStringLiteral("</") + name + u'>';
}

QString generationText(const TarvoReport& report, int d, int generation, const QDateTime& now,
                       const QString& host, const QStringList& ignore)
{
    const QString created = Dates::localIso(now);
    QString out;
    line(out, 0, QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    line(out, 0, QStringLiteral("<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">"));
    line(out, 2, QStringLiteral("<creatorinfo>"));
    line(out, 4, QStringLiteral("<creationdate>") + created + QStringLiteral("</creationdate>"));
    line(out, 4, QStringLiteral("<hostname>") + xmlEscape(host) + QStringLiteral("</hostname>"));
    line(out, 4, QStringLiteral("<tool version=\"") + xmlEscape(report.version) + QStringLiteral("\">")
                     + Product::name + QStringLiteral("</tool>"));
    line(out, 4, QStringLiteral("<comment>") + xmlEscape(comment(report, d, generation))
                     + QStringLiteral("</comment>"));
    line(out, 2, QStringLiteral("</creatorinfo>"));
    line(out, 2, QStringLiteral("<processinfo>"));
    line(out, 4, QStringLiteral("<process>transfer</process>"));
    // The schema wants at least one pattern inside <ignore>.
    if (!ignore.isEmpty()) {
        line(out, 4, QStringLiteral("<ignore>"));
        for (const QString& pattern : ignore)
            line(out, 6, QStringLiteral("<pattern>") + xmlEscape(pattern) + QStringLiteral("</pattern>"));
        line(out, 4, QStringLiteral("</ignore>"));
    }
    line(out, 2, QStringLiteral("</processinfo>"));
    const auto listed = entries(report, d);
    const Dates::LocalIsoPass localIso;
    // The schema wants at least one entry inside <hashes>; a generation without files leaves
    // the element out.
    if (!listed.empty()) {
        line(out, 2, QStringLiteral("<hashes>"));
        for (const auto& [file, action] : listed) {
            line(out, 4, QStringLiteral("<hash>"));
            QString path = QStringLiteral("<path size=\"") + QString::number(file.size) + u'"';
            if (file.modified.isValid())
                path += QStringLiteral(" lastmodificationdate=\"") + localIso(file.modified) + u'"';
            path += u'>' + xmlEscape(file.path) + QStringLiteral("</path>");
            line(out, 6, path);
            // Hash elements in the schema's order: md5, xxh128, xxh64.
            if (file.md5)
                line(out, 6, hashLine(QStringLiteral("md5"), action, created, *file.md5));
            if (file.xxh128)
                line(out, 6, hashLine(QStringLiteral("xxh128"), action, created, *file.xxh128));
            line(out, 6, hashLine(QStringLiteral("xxh64"), action, created, *file.xxh64));
            line(out, 4, QStringLiteral("</hash>"));
        }
        line(out, 2, QStringLiteral("</hashes>"));
    }
    line(out, 0, QStringLiteral("</hashlist>"));
    return out;
}

QString chainText(const std::vector<MHLChainEntry>& chain)
{
    QString out;
    line(out, 0, QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    line(out, 0, QStringLiteral("<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">"));
    for (const MHLChainEntry& e : chain) {
        line(out, 2, QStringLiteral("<hashlist sequencenr=\"") + QString::number(e.seq) + QStringLiteral("\">"));
        line(out, 4, QStringLiteral("<path>") + xmlEscape(e.path) + QStringLiteral("</path>"));
        line(out, 4, QStringLiteral("<c4>") + xmlEscape(e.c4) + QStringLiteral("</c4>"));
        line(out, 2, QStringLiteral("</hashlist>"));
    }
    line(out, 0, QStringLiteral("</ascmhldirectory>"));
    return out;
}

} // namespace

QString escape(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&': out += QStringLiteral("&amp;"); break;
        case u'<': out += QStringLiteral("&lt;"); break;
        case u'>': out += QStringLiteral("&gt;"); break;
        case u'"': out += QStringLiteral("&quot;"); break;
        default: out += c;
        }
    }
    return out;
}

QString generationFileName(int generation, const QString& cardPath, const QDateTime& now)
{
    const QString folder = trimmingTrailingSlash(cardPath).section(u'/', -1);
    const QString stamp = QLocale::c().toString(now.toUTC(), QStringLiteral("yyyy-MM-dd_HHmmss"));
    return QStringLiteral("%1").arg(generation, 4, 10, QLatin1Char('0')) + u'_' + folder + u'_' + stamp
        + QStringLiteral("Z.mhl");
}

QString comment(const TarvoReport& report, int d, int generation)
{
    QString text;
    if (report.isRepair()) {
        int64_t copied = 0;
        for (const auto& f : report.files) {
            if (f.xxh64 && f.rewritten && f.rewritten->contains(true))
                ++copied;
        }
        text = Msg::mhlRepairComment(copied, countHashed(report) - copied, report.source);
    } else if (generation >= 2) {
        const int64_t n = countHashed(report);
        text = Product::name + QStringLiteral(" append: ") + QString::number(n) + QStringLiteral(" new ")
            + (n == 1 ? QStringLiteral("file") : QStringLiteral("files")) + QStringLiteral(" from ")
            + report.source;
    } else {
        text = Product::name + QStringLiteral(" offload of ") + report.cardName + QStringLiteral(" from ")
            + report.source;
    }
    if (d >= 0 && d < report.destinations.size() && report.destinations.at(d).verifyMethod)
        text += QStringLiteral(" · verification: ") + *report.destinations.at(d).verifyMethod;
    return text;
}

namespace {

// What every history leaves out by name, in every folder: the system files and the history itself.
const QStringList& namedPatterns()
{
    static const QStringList names = {QStringLiteral(".DS_Store"), Layout::mhlDirName, Layout::mhlDirName + u'/'};
    return names;
}

QStringList workFolders()
{
    return {Layout::reportDirName, Layout::proxyDirName};
}

QStringList cardFiles(const TarvoReport& report)
{
    QStringList paths;
    paths.reserve(report.files.size());
    for (const auto& file : report.files)
        paths << file.path;
    return paths;
}

} // namespace

QStringList defaultIgnorePatterns(const TarvoReport& report)
{
    // The work folders and each skipped entry by their whole path from the card folder: a bare
    // name would also leave a card's own folder of that name (DCIM/_REPORT) or a clip of the same
    // name in another folder out of every verification of the history.
    return IgnorePatterns::leavingOut(namedPatterns(), workFolders() + report.skipped, cardFiles(report));
}

QStringList appendIgnorePatterns(const QStringList& previous, const TarvoReport& report, const QStringList& knownPaths)
{
    QStringList kept;
    QStringList leftOut = workFolders();
    for (const QString& pattern : previous) {
        // Written again below: the entries left out, in the form that matches at any depth (also
        // those an older generation anchored at the card folder, which tools that match whole
        // absolute paths never apply), and the paths taken back in, worked out anew.
        if (pattern.startsWith(u'!') && IgnorePatterns::exactPath(pattern.mid(1)))
            continue;
        if (const auto path = IgnorePatterns::exactPath(pattern)) {
            leftOut << *path;
            continue;
        }
        // A history begun before the work folders were left out by their path names them bare;
        // left as they are, they would hide the card's own folders of that name.
        if (workFolders().contains(pattern))
            continue;
        kept << pattern;
    }
    // The history's own folder is never card content, whatever the generation before listed (or
    // left to its readers' defaults by listing nothing).
    QStringList missing;
    for (const QString& name : namedPatterns())
        if (!kept.contains(name)) missing << name;
    return IgnorePatterns::leavingOut(missing + kept, leftOut + report.skipped, knownPaths + cardFiles(report));
}

std::vector<std::pair<TarvoReport::FileEntry, QString>> entries(const TarvoReport& report, int d)
{
    std::vector<std::pair<TarvoReport::FileEntry, QString>> out;
    if (d < 0)
        return out;
    for (const auto& file : report.files) {
        if (!file.xxh64 || d >= file.destinations.size())
            continue;
        const QString& state = file.destinations.at(d);
        const bool written = state == QLatin1String("written");
        const bool verified = state == QLatin1String("verified");
        QString action;
        if (!file.rewritten || d >= file.rewritten->size()) {
            if (written && report.verified)
                continue;
            action = (verified || written) ? QStringLiteral("original") : QStringLiteral("failed");
        } else {
            const bool again = file.rewritten->at(d);
            if (state == QLatin1String("pending"))
                continue;
            if (!again && (written || !report.verified))
                continue;
            if (state == QLatin1String("failed"))
                action = QStringLiteral("failed");
            else if (again)
                action = QStringLiteral("original");
            else
                action = QStringLiteral("verified");
        }
        out.emplace_back(file, action);
    }
    return out;
}

void write(const TarvoReport& report, const CardFolder& folder, const QDateTime& now, const QString& host,
           const QStringList* firstIgnore)
{
    const QString& cardPath = folder.path();
    const int d = destinationIndex(report, cardPath);
    if (d < 0)
        return;
    RecordFiles::ownFolder(folder, Layout::mhlDirName);
    const int n = report.generationNumber();

    std::vector<MHLChainEntry> chain;
    QStringList ignore;
    if (n == 1) {
        // Asked through the folder held: anything at the name, a link too, is a chain already.
        if (IO::fileFacts(folder, Layout::mhlDirName + u'/' + Layout::mhlChainName))
            throw IOError(historyMessage(cardPath, QStringLiteral(" already has a chain — generation 1 was not written.")));
        ignore = firstIgnore ? *firstIgnore : defaultIgnorePatterns(report);
    } else {
        // The history this generation follows, read through the folder it is written into: a
        // history its path leads to elsewhere by now is never the one continued.
        const auto history = MHLReader::read(folder);
        int64_t last = 0;
        if (history) {
            for (const auto& e : history->chain)
                last = std::max(last, e.seq);
            chain = history->chain;
        }
        if (last != n - 1) {
            throw IOError(historyMessage(cardPath, QStringLiteral(" changed during the append (last generation ")
                                                       + QString::number(last) + QStringLiteral(", the append writes ")
                                                       + QString::number(n)
                                                       + QStringLiteral(") — the generation was not written.")));
        }
        // Tools that verify a received drive apply the newest generation's patterns.
        QStringList known;
        if (history) {
            known.reserve(qsizetype(history->files.size()));
            for (const auto& [key, record] : history->files)
                known << record.path;
        }
        const QStringList previous = history && !history->generations.empty() ? history->generations.back().ignore
                                                                               : QStringList();
        ignore = appendIgnorePatterns(previous, report, known);
    }

    const QString name = generationFileName(n, cardPath, now);
    const QByteArray bytes = generationText(report, d, n, now, host, ignore).toUtf8();
    const QString inHistory = Layout::mhlDirName + u'/';
    if (n >= 2)
        IO::writeFileNew(folder, inHistory + name, bytes);
    else
        IO::writeFileDurably(folder, inHistory + name, bytes);

    chain.push_back(MHLChainEntry{n, name, C4::of(bytes)});
    IO::writeFileDurably(folder, inHistory + Layout::mhlChainName, chainText(chain).toUtf8());
}

bool hasGeneration(const TarvoReport& report, const CardFolder& folder)
{
    const QString& cardPath = folder.path();
    const int d = destinationIndex(report, cardPath);
    if (d < 0)
        return true;
    const int n = report.generationNumber();
    const MHLReader::Internal::HistoryFolder dir(folder);
    const auto chain = MHLReader::readChain(folder).value_or(std::vector<MHLChainEntry>{});
    const auto found = std::find_if(chain.begin(), chain.end(), [&](const MHLChainEntry& e) { return e.seq == n; });
    if (found == chain.end())
        return false;

    const QString changed = historyMessage(cardPath, QStringLiteral(" has generation ") + QString::number(n)
                                                         + QStringLiteral(", but its file is missing or was changed — the generation was not written again."));
    if (found->path.contains(u'/') || found->path.contains(u'\\') || found->path.isEmpty())
        throw IOError(changed);
    QByteArray bytes;
    try {
        bytes = dir.read(found->path);
    } catch (const std::exception&) {
        throw IOError(changed);
    }
    if (C4::of(bytes) != found->c4)
        throw IOError(changed);

    const MHLGeneration stored = MHLReader::Internal::parseGenerationIn(dir, found->path, n);
    QStringList storedKeys;
    for (const auto& record : stored.files) {
        QString value, action;
        for (const auto& h : record.hashes) {
            if (h.algorithm == QLatin1String("xxh64")) {
                value = h.value;
                action = h.action.value_or(QString());
                break;
            }
        }
        storedKeys << record.path + u'|' + value + u'|' + action;
    }
    QStringList nowKeys;
    for (const auto& [entry, action] : entries(report, d))
        // Compared as the reader will see them, so that an odd name does not pass for a different
        // generation.
        nowKeys << pathAsReadBack(entry.path) + u'|' + valueAsReadBack(entry.xxh64.value_or(QString())) + u'|'
                + action;
    std::sort(storedKeys.begin(), storedKeys.end());
    std::sort(nowKeys.begin(), nowKeys.end());
    if (storedKeys == nowKeys)
        return true;
    throw IOError(historyMessage(cardPath, QStringLiteral(" already has a different generation ") + QString::number(n)
                                               + QStringLiteral(" — the generation was not written again.")));
}

} // namespace MHL
} // namespace tarvo
