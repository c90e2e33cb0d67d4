#include "foundation/Texts.h"

#include "foundation/IO.h"

namespace tarvo::Texts {

namespace {

QString counted(int64_t count, const char* one, const char* many)
{
    return QString::number(count) + u' '
        + plural(count, QString::fromLatin1(one), QString::fromLatin1(many));
}

} // namespace

QString plural(int64_t count, const QString& one, const QString& many)
{
    return count == 1 ? one : many;
}

QString clips(int64_t count)
{
    return counted(count, "clip", "clips");
}

QString cards(int64_t count)
{
    if (count == 0)
        return QStringLiteral("Select a card");
    return counted(count, "card", "cards");
}

QString destinations(int64_t count)
{
    return counted(count, "destination", "destinations");
}

QString files(int64_t count, int64_t bytes)
{
    return counted(count, "file", "files") + QStringLiteral(" \u00B7 ") + formatBytes(bytes);
}

QString safeToEject(int64_t drives)
{
    return QStringLiteral("All files are on ") + counted(drives, "drive", "drives")
        + QStringLiteral(" \u2014 the card is safe to eject. Format it only after verification.");
}

QString safeToFormat(int64_t drives)
{
    return QStringLiteral("All files are on ") + counted(drives, "drive", "drives")
        + QStringLiteral(" and verified \u2014 the card is safe to eject and format.");
}

QString failed(int64_t count)
{
    return counted(count, "file", "files")
        + QStringLiteral(" failed \u2014 the card is NOT safely backed up. See the report for details.");
}

QString warnings(int64_t count)
{
    if (count == 0)
        return QStringLiteral("no warnings");
    return counted(count, "warning", "warnings");
}

QString cancelled()
{
    return QStringLiteral("Cancelled \u2014 the card is not fully backed up.");
}

QString clock(double seconds)
{
    const double held = seconds > 2147483647.0 ? 2147483647.0 : (seconds > 0 ? seconds : 0.0);
    const int64_t s = int64_t(held);
    if (s >= 3600)
        return QString::asprintf("%lld:%02lld:%02lld", (long long)(s / 3600), (long long)(s / 60 % 60),
                                 (long long)(s % 60));
    return QString::asprintf("%lld:%02lld", (long long)(s / 60), (long long)(s % 60));
}

QString inStoredOrder(const QString& name)
{
    constexpr char16_t popFormatting = 0x202C, popIsolate = 0x2069, leftToRightEmbedding = 0x202A,
                       leftToRightIsolate = 0x2066;
    QString out;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u == popFormatting) out += QChar(leftToRightEmbedding); // an empty embedding
        else if (u == popIsolate) out += QChar(leftToRightIsolate); // an empty isolate
        out += c;
        if (u == 0x202A || u == 0x202B || u == 0x202D || u == 0x202E) out += QChar(popFormatting);
        else if (u == 0x2066 || u == 0x2067 || u == 0x2068) out += QChar(popIsolate);
    }
    return out;
}

QString isolated(const QString& name)
{
    return QChar(0x2068) + inStoredOrder(name) + QChar(0x2069);
}

QStringList isolatedAll(const QStringList& names)
{
    QStringList out;
    out.reserve(names.size());
    for (const QString& name : names) out << isolated(name);
    return out;
}

bool turnsDirection(const QString& name)
{
    for (qsizetype i = 0; i < name.size(); ++i) {
        char32_t c = name.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(name.at(i), name.at(i + 1));
            ++i;
        }
        switch (QChar::direction(c)) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirAN:
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirPDF:
        case QChar::DirLRI:
        case QChar::DirRLI:
        case QChar::DirFSI:
        case QChar::DirPDI:
            return true;
        default:
            break;
        }
    }
    return false;
}

QString inLine(const QString& name)
{
    return turnsDirection(name) ? isolated(name) : name;
}

QStringList inLineAll(const QStringList& names)
{
    QStringList out;
    out.reserve(names.size());
    for (const QString& name : names) out << inLine(name);
    return out;
}

QString withControlsDrawn(const QString& text, Breaks breaks)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool isBreak = u == u'\t' || u == u'\n' || u == u'\r';
        if (u < 0x20 && !(isBreak && breaks == Breaks::kept))
            out += QChar(char16_t(0x2400 + u));
        else if (u == 0x7f)
            out += QChar(char16_t(0x2421));
        else if (u >= 0x80 && u < 0xa0)
            out += QChar(char16_t(0xfffd)); // C1 controls have no pictures: the replacement mark
        else
            out += c;
    }
    return out;
}

QString sentence(const QString& text)
{
    QString t = text;
    while (!t.isEmpty() && t.back().isSpace()) t.chop(1);
    if (t.isEmpty()) return t;
    const QChar last = t.back();
    if (last == u'.' || last == u'!' || last == u'?' || last == QChar(0x2026)) return t;
    return t + u'.';
}

} // namespace tarvo::Texts
