/*
 * Turns a card's file list into compressed text on disk and back. Writing goes from text() through
 * Gzip::compress to a durable write; read() runs the same path backwards and parses the lines. Any
 * step that fails makes read() give none, so a caller never gets part of a list. Times travel as
 * ticks, which fromTicks() turns back into seconds and nanoseconds.
 */
#include "cards/FileListStore.h"

#include "cards/Gzip.h"
#include "foundation/IO.h"
#include "records/Report.h"

#include <QFileInfo>

#include <limits>

namespace tarvo::FileListStore {

namespace {

// A file list of even the largest card stays far below this, compressed or not; anything larger
// is not ours.
constexpr int64_t kMaxListBytes = int64_t(256) << 20;

constexpr int64_t ticksTo1970 = 621355968000000000LL;
constexpr int64_t ticksPerSecond = 10000000LL;

// An optional sign and one or more ASCII digits, nothing else, within the 64-bit range.
std::optional<int64_t> strictInt64(const QString& field)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < field.size() && (field[i] == u'+' || field[i] == u'-')) negative = field[i++] == u'-';
    if (i == field.size()) return std::nullopt;
    uint64_t magnitude = 0;
    // The negative range reaches one further than the positive one, so the limit depends on the
    // sign.
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int64_t>::max());
    for (; i < field.size(); ++i) {
        const char16_t c = field[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        const uint64_t digit = c - u'0';
        // Tested before multiplying, so the magnitude cannot overflow: it passes only if magnitude
        // * 10 + digit stays within the limit.
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    // The smallest value has no positive counterpart in int64_t, so it is returned directly
    // instead of being negated.
    if (negative) return magnitude == limit ? std::numeric_limits<int64_t>::min() : -int64_t(magnitude);
    return int64_t(magnitude);
}

} // namespace

QByteArray text(const QList<SourceFile>& files)
{
    QByteArray out;
    for (const SourceFile& f : files) {
        out += f.relPath.toUtf8() + '\t' + QByteArray::number(qint64(f.size)) + '\t' +
               QByteArray::number(qint64(f.ticks())) + '\n';
    }
    return out;
}

void write(const QString& path, const QList<SourceFile>& files)
{
    IO::mkdirs(QFileInfo(path).absolutePath());
    IO::writeFileDurably(path, Gzip::compress(text(files)));
}

std::optional<SourceFile> fromTicks(const QString& relPath, int64_t size, int64_t ticks)
{
    int64_t t = 0;
    if (__builtin_sub_overflow(ticks, ticksTo1970, &t)) return std::nullopt;
    int64_t seconds = t / ticksPerSecond;
    int64_t rest = t % ticksPerSecond;
    // Division rounds toward zero, so times before 1970 leave a negative rest. For t = -1, seconds
    // 0 and rest -1 become -1 and 9999999, which gives 999999900 nanoseconds.
    if (rest < 0) {
        seconds -= 1;
        rest += ticksPerSecond;
    }
    return SourceFile(relPath, size, seconds, rest * 100);
}

std::optional<QList<SourceFile>> read(const QString& path)
{
    QByteArray bytes;
    try {
        bytes = IO::readRegularFile(path, kMaxListBytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The limit applies a second time, to the inflated text, because a small file can inflate to a
    // very large one.
    const auto plain = Gzip::decompress(bytes, kMaxListBytes);
    if (!plain) return std::nullopt;
    QList<SourceFile> files;
    for (const QString& line : TarvoReport::listLines(*plain)) {
        const QStringList fields = line.split(QLatin1Char('\t'), Qt::KeepEmptyParts);
        if (fields.size() != 3) return std::nullopt;
        const auto size = strictInt64(fields[1]);
        const auto ticks = strictInt64(fields[2]);
        if (!size || !ticks) return std::nullopt;
        auto file = fromTicks(fields[0], *size, *ticks);
        if (!file) return std::nullopt;
        files.append(*file);
    }
    return files;
}

} // namespace tarvo::FileListStore
