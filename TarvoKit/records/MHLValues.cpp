// The plain values of a history read from their text: signed and unsigned numbers, the dates of
// its files, the number that leads a generation's file name, and the padded number of a message.

#include "records/MHLReaderInternal.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <limits>

namespace tarvo {
namespace MHLReader {

namespace Internal {

// Pads to four characters with the minus sign counted in: 7 gives "0007", -7 gives "-007", and
// 12345 stays as it is.
QString pad4(int64_t n)
{
    QString digits = QString::number(n < 0 ? -n : n);
    while (digits.size() < 4 - (n < 0 ? 1 : 0))
        digits.prepend(u'0');
    return n < 0 ? QStringLiteral("-") + digits : digits;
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
    // The negative side reaches one further than the positive, so the limit for the digits depends
    // on the sign.
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int64_t>::max());
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const uint64_t digit = c - u'0';
        // Tested before multiplying, so value never passes the limit. For a positive number at
        // 922337203685477580, a digit 7 is still taken, while 8 lowers the right side to
        // 922337203685477579 and is refused.
        if (value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    // The smallest int64_t has no positive counterpart to negate, so it is returned directly.
    if (negative)
        return value == uint64_t(std::numeric_limits<int64_t>::max()) + 1
            ? std::numeric_limits<int64_t>::min()
            : -int64_t(value);
    return int64_t(value);
}

// A non-empty run of decimal digits that fits, nothing else.
std::optional<int64_t> parseDigits(const QString& text)
{
    // parseSignedDecimal() would take a sign, so it is turned away first: "+5" gives nothing here,
    // "007" gives 7.
    if (text.isEmpty() || text.at(0) == u'+' || text.at(0) == u'-')
        return std::nullopt;
    return parseSignedDecimal(text);
}

} // namespace Internal

using namespace Internal;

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

    // Brings the fraction to the three digits the pattern below demands, cutting rather than
    // rounding: ".98765" becomes ".987" and ".5" becomes ".500".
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
    // A time without a zone is read as UTC. Only the part after the T is searched, since the
    // hyphens of the date would look like an offset's sign.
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
    // The pattern checks digits only; a 30 February or an hour 25 matches it and is caught by the
    // validity test below.
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const int ms = m.capturedLength(7) > 0 ? m.captured(7).toInt() : 0;
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offset = 0;
    // Without a Z the pattern guarantees a signed offset: "+05:30" gives 19800 seconds, "-05:30"
    // gives -19800.
    if (m.capturedLength(8) == 0) {
        const int hours = m.captured(10).toInt();
        const int minutes = m.captured(11).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offset = (hours * 3600 + minutes * 60) * (m.captured(9) == QStringLiteral("-") ? -1 : 1);
    }
    QDateTime result(date, time, QTimeZone(offset));
    // An offset that passes the check above but that QTimeZone does not accept ends here as an
    // invalid date.
    if (!result.isValid())
        return std::nullopt;
    // In UTC, 12:00 at +02:00 becomes 10:00, and MHLFileList::add() can store the date as plain
    // milliseconds.
    return result.toUTC();
}

std::optional<int64_t> leadingNumber(const QString& fileName)
{
    qsizetype run = 0;
    while (run < fileName.size() && fileName.at(run) >= u'0' && fileName.at(run) <= u'9')
        ++run;
    // The digits must be followed at once by an underscore: "0003_a" gives 3, while "0003" and
    // "_a" give nothing. A number too large for int64_t gives nothing either, through
    // parseDigits().
    if (run == 0 || run >= fileName.size() || fileName.at(run) != u'_')
        return std::nullopt;
    return parseDigits(fileName.left(run));
}

} // namespace MHLReader
} // namespace tarvo
