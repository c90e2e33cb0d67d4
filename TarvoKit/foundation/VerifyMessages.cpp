/*
 * Puts together the message texts about read-back verification, resumed backups and the number
 * given to --primary. Each function returns a QString made of fixed wording and its arguments,
 * which are inserted as given, so preparing names for display is up to the caller. Where a count
 * appears, the singular is used at exactly 1. Overloads that take the number itself turn it into
 * decimal text and call the text overload, which holds the wording.
 */
#include "foundation/VerifyMessages.h"

#include "foundation/Product.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace tarvo::VIPMsg {

namespace {

// Messages that quote a command take its name from here, so a change of Product::cli reaches them
// all.
QString cli()
{
    return Product::cli;
}

// QString::number ignores the user's locale, so 12000 gets no grouping mark in any language.
QString num(int64_t value)
{
    return QString::number(value);
}

} // namespace

QString classicSetting()
{
    return u"verification during proxies is off \u2014 verified by reading back"_s;
}

QString classicSecondary()
{
    return u"another destination \u2014 verified by reading in the background"_s;
}

QString classicNetwork()
{
    return u"network destination \u2014 verified by reading back"_s;
}

QString classicBlind()
{
    return u"Linux cannot show what is in its cache \u2014 verified by reading back"_s;
}

QString classicCacheCheck()
{
    return u"the check of reads past the cache did not pass \u2014 verified by reading back"_s;
}

// The detail goes between the parentheses unchanged, so an empty one would leave an empty pair.
QString classicCacheCheckFailed(const QString& detail)
{
    return u"cannot check reads past the cache ("_s + detail + u") \u2014 verified by reading back"_s;
}

// Blocks are listed in the order given, without sorting or removing duplicates: 3 and 7 read
// "(block 3, 7)".
QString unstableRead(const QString& file, const QString& disk, const std::vector<int64_t>& blocks)
{
    QStringList numbers;
    numbers.reserve(qsizetype(blocks.size()));
    for (const int64_t block : blocks)
        numbers << num(block);
    return u"Unstable read: "_s + file + u" on "_s + disk + u" (block "_s + numbers.join(u", "_s)
        + u") gave different data in one read \u2014 the next read matched the card."_s;
}

// Adds no full stop of its own: the verdict ends the sentence, which is why the four card verdicts
// begin in lower case and end with a full stop.
QString sameBlockWrong(const QString& file, int64_t block, const QString& disks,
                       const QString& verdict)
{
    return file + u": block "_s + num(block) + u" mismatches the same way on "_s + disks
        + u" \u2014 "_s + verdict;
}

QString sameBlockWrongMore(const QString& file, int64_t count)
{
    // One flag steers both the noun and the later pronoun so that they agree; 0 gives "0 more
    // blocks" and "them".
    const bool one = count == 1;
    return file + u": "_s
        + (one ? u"1 more block mismatches"_s : num(count) + u" more blocks mismatch"_s)
        + u" the same way on several destinations (the card was not read again for "_s
        + (one ? u"it"_s : u"them"_s) + u")."_s;
}

QString cardNotReadAgain()
{
    return u"could not read the card again (no longer in the reader?) \u2014 insert it and start Copy again."_s;
}

QString cardGivesRecorded()
{
    return u"the card now gives the recorded data: the defect arose while writing to the disks."_s;
}

QString cardGivesWhatDisksHave()
{
    return u"the card now gives the same data as the disks: the card was probably misread during the copy."_s;
}

QString cardGivesOther()
{
    return u"the card now gives data different from the copy and from the disks: the card or the reader is probably faulty."_s;
}

QString verifiedThroughCache(const QString& disk, int64_t count)
{
    return u"Verified by reading through the Linux page cache: "_s + disk + u", "_s
        + (count == 1 ? u"1 file"_s : num(count) + u" files"_s)
        + u" \u2014 the file stayed in memory and could not be evicted, so the data may have come from memory instead of the disk."_s;
}

QString verifyDiskHung()
{
    return u"the disk stopped responding during verification"_s;
}

QString cardFolderGone()
{
    return u"the card folder on the destination disappeared (disk disconnected?)"_s;
}

QString resumeDiverged(const QString& destination, const QString& generation)
{
    return destination + u": the unfinished backup (generation "_s + generation
        + u") does not match the other destinations \u2014 check it by hand."_s;
}

QString resumeDiverged(const QString& destination, int64_t generation)
{
    return resumeDiverged(destination, num(generation));
}

QString proxyKeptOnResume()
{
    return u"proxy from the interrupted run \u2014 not rendered again (the decoder did not check the clip's content this time)"_s;
}

QString contentWarnings(int64_t count)
{
    // Verb and pronoun change together: 1 gives "1 clip has" and "check it", 3 gives "3 clips
    // have" and "check them".
    const bool one = count == 1;
    return (one ? u"1 clip has"_s : num(count) + u" clips have"_s)
        + u" a content defect \u2014 check "_s + (one ? u"it"_s : u"them"_s)
        + u" before formatting (the copy matches the card)."_s;
}

// The detail sits in the middle of the sentence, so it should bring no full stop with it.
QString verifyNotCommitted(const QString& detail)
{
    return u"Could not write the verification result ("_s + detail
        + u") \u2014 do not format the card yet; \"Finish interrupted backup\" (Append, "_s + cli()
        + u" append) finishes the backup."_s;
}

// The command name is read at the first call and kept from then on; later calls return a copy that
// shares the same text data.
QString repairUnfinished()
{
    // A function-local static is built once, and concurrent first callers wait for it.
    static const QString text =
        u"The backup was not finished (the app ended during the copy or the verification) \u2014 finish it first with \"Finish interrupted backup\" on the card ("_s
        + cli() + u" append)."_s;
    return text;
}

// Taking text lets a caller show an argument exactly as it was typed, even one too large for
// int64_t.
QString primaryNotPositive(const QString& value)
{
    return u"--primary "_s + value + u": destinations are numbered from 1 (the order of --dest)."_s;
}

QString primaryNotPositive(int64_t value)
{
    return primaryNotPositive(num(value));
}

QString primaryTooHigh(const QString& value, int64_t count)
{
    // Verb and noun follow count, not value: --primary 3 with a count of 2 reads "there are only 2
    // destinations".
    const bool one = count == 1;
    return u"--primary "_s + value + u": there "_s + (one ? u"is"_s : u"are"_s) + u" only "_s
        + (one ? u"1 destination"_s : num(count) + u" destinations"_s)
        + u" (numbered from 1 in the order of --dest)."_s;
}

QString primaryTooHigh(int64_t value, int64_t count)
{
    return primaryTooHigh(num(value), count);
}

} // namespace tarvo::VIPMsg
