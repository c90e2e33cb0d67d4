/*
 * Turns a copy job's settings into JSON and back, enforces the memory limits on its copy buffers,
 * and maps the phases of a running job to stored names and display text. Reading ends with the
 * same size check that callers can run on their own, so a configuration that breaks the limits is
 * rejected with the offending key in the error. The phase functions share one table, which two of
 * them index by enum value. A last step prepares a status for telling others by holding back its
 * eject and format flags while the job is unfinished.
 */
#include "job/JobConfig.h"

#include "foundation/Json.h"

#include <QJsonArray>

namespace tarvo {

namespace {

using Json::Mode;

QJsonValue stringList(const QStringList& list)
{
    return QJsonArray::fromStringList(list);
}

// A nested record that must be present: missing or null is a missing key.
QJsonValue requiredMember(const QJsonObject& object, const QString& key)
{
    if (Json::presence(object, key) != Json::Presence::Present)
        throw Json::DecodeError(QStringLiteral("the key \"%1\" is missing").arg(key));
    return object.value(key);
}

} // namespace

// Unset optionals leave their key out instead of writing null. The test is on the optional itself,
// so a set but empty string is still written. Sizes are written as they stand; the limits are
// applied when reading.
QJsonObject JobConfig::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("source"), source);
    o.insert(QStringLiteral("destRoots"), stringList(destRoots));
    if (cardName)
        o.insert(QStringLiteral("cardName"), *cardName);
    if (date)
        o.insert(QStringLiteral("date"), *date);
    o.insert(QStringLiteral("verify"), verify);
    // The cast picks QJsonValue's qint64 constructor; some other integer types would be ambiguous
    // between its numeric overloads.
    o.insert(QStringLiteral("chunkMB"), static_cast<qint64>(chunkMB));
    o.insert(QStringLiteral("buffers"), static_cast<qint64>(buffers));
    o.insert(QStringLiteral("allowSameDevice"), allowSameDevice);
    o.insert(QStringLiteral("analyzeClips"), analyzeClips);
    o.insert(QStringLiteral("proxy"), proxy.toJson());
    o.insert(QStringLiteral("tools"), tools.toJson());
    o.insert(QStringLiteral("recordHistory"), recordHistory);
    if (historyFolder)
        o.insert(QStringLiteral("historyFolder"), *historyFolder);
    if (project)
        o.insert(QStringLiteral("project"), *project);
    // A set but empty list is written as an empty array, which keeps it distinct from an unset
    // one.
    if (appendInto)
        o.insert(QStringLiteral("appendInto"), stringList(*appendInto));
    o.insert(QStringLiteral("verifyInProxy"), verifyInProxy);
    o.insert(QStringLiteral("verifyPrimary"), verifyPrimary);
    if (primaryDestination)
        o.insert(QStringLiteral("primaryDestination"), static_cast<qint64>(*primaryDestination));
    o.insert(QStringLiteral("dayReport"), dayReport);
    return o;
}

JobConfig JobConfig::fromJson(const QJsonValue& value)
{
    const QJsonObject o = Json::reqObject(value, QStringLiteral("the job configuration"));
    JobConfig c;
    c.source = Json::reqString(o, QStringLiteral("source"));
    c.destRoots = Json::reqStringList(o, QStringLiteral("destRoots"));
    c.cardName = Json::optString(o, QStringLiteral("cardName"), Mode::strict);
    c.date = Json::optString(o, QStringLiteral("date"), Mode::strict);
    c.verify = Json::reqBool(o, QStringLiteral("verify"));
    c.chunkMB = Json::reqInt64(o, QStringLiteral("chunkMB"));
    c.buffers = Json::reqInt64(o, QStringLiteral("buffers"));
    c.allowSameDevice = Json::reqBool(o, QStringLiteral("allowSameDevice"));
    c.analyzeClips = Json::reqBool(o, QStringLiteral("analyzeClips"));
    c.proxy = ProxySettings::fromJson(requiredMember(o, QStringLiteral("proxy")));
    c.tools = ExternalTools::fromJson(requiredMember(o, QStringLiteral("tools")));
    c.recordHistory = Json::reqBool(o, QStringLiteral("recordHistory"));
    c.historyFolder = Json::optString(o, QStringLiteral("historyFolder"), Mode::strict);
    c.project = Json::optString(o, QStringLiteral("project"), Mode::strict);
    c.appendInto = Json::optStringList(o, QStringLiteral("appendInto"), Mode::strict);
    c.verifyInProxy = Json::reqBool(o, QStringLiteral("verifyInProxy"));
    c.verifyPrimary = Json::reqString(o, QStringLiteral("verifyPrimary"));
    c.primaryDestination = Json::optInt64(o, QStringLiteral("primaryDestination"), Mode::strict);
    c.dayReport = Json::reqBool(o, QStringLiteral("dayReport"));
    // This runs last because the check needs both sizes filled in. With chunkMB at 0 the error
    // text starts with "chunkMB": in quotes, followed by the block size message.
    if (const auto problem = c.sizeProblem())
        throw Json::DecodeError(QLatin1Char('"') + problem->key + QStringLiteral("\": ") + problem->message);
    return c;
}

// Reports only the first problem found, or nullopt when the sizes are acceptable. The two range
// checks must stay ahead of the pool check, because they bound the factors it multiplies.
std::optional<JobConfig::SizeProblem> JobConfig::sizeProblem() const
{
    if (chunkMB < 1 || chunkMB > kMaxChunkMB)
        return SizeProblem{QStringLiteral("Block size must be between 1 and %1 MiB (got %2 MiB).")
                               .arg(kMaxChunkMB)
                               .arg(chunkMB),
                           PreflightCode::chunkSize, QStringLiteral("chunkMB")};
    if (buffers < kMinBuffers || buffers > kMaxBuffers)
        return SizeProblem{QStringLiteral("Buffer count must be between %1 and %2 (got %3).")
                               .arg(kMinBuffers)
                               .arg(kMaxBuffers)
                               .arg(buffers),
                           PreflightCode::bufferCount, QStringLiteral("buffers")};
    // Both are small here: the product cannot overflow.
    if (chunkMB * buffers > kMaxPoolMB)
        return SizeProblem{QStringLiteral("%1 buffers of %2 MiB need more than the %3 MiB a copy may hold "
                                          "in memory; use fewer or smaller buffers.")
                               .arg(buffers)
                               .arg(chunkMB)
                               .arg(kMaxPoolMB),
                           PreflightCode::bufferCount, QStringLiteral("buffers")};
    return std::nullopt;
}

namespace {

struct PhaseName {
    JobStatus::Phase phase;
    const char* raw;
    const char* label;
};

// Rows must follow the numeric order of JobStatus::Phase, starting at 0 without gaps, since
// rawValue and label use the enum value as the index. A row out of place would give a phase
// another one's name, and a missing row at the end would be read past the array.
constexpr PhaseName phaseNames[] = {
    {JobStatus::Phase::waiting, "waiting", "Waiting"},
    {JobStatus::Phase::checking, "checking", "Checking the earlier backup"},
    {JobStatus::Phase::copying, "copying", "Copying"},
    {JobStatus::Phase::flushing, "flushing", "Flushing disk caches"},
    {JobStatus::Phase::verifying, "verifying", "Verifying"},
    {JobStatus::Phase::reporting, "reporting", "Report"},
    {JobStatus::Phase::analyzing, "analyzing", "Analysing clips"},
    {JobStatus::Phase::proxies, "proxies", "Rendering proxies"},
    {JobStatus::Phase::finishingVerification, "finishingVerification", "Finishing verification"},
    {JobStatus::Phase::done, "done", "Done"},
    {JobStatus::Phase::failed, "failed", "Error"},
    {JobStatus::Phase::cancelled, "cancelled", "Cancelled"},
};

} // namespace

QString JobStatus::rawValue(Phase phase)
{
    return QString::fromLatin1(phaseNames[static_cast<int>(phase)].raw);
}

// Searches by text, so it does not depend on row order. The match is exact and case-sensitive:
// "done" gives Phase::done, while "Done" is a label and gives nullopt.
std::optional<JobStatus::Phase> JobStatus::phaseFromRawValue(const QString& raw)
{
    for (const PhaseName& name : phaseNames) {
        if (raw == QLatin1String(name.raw))
            return name.phase;
    }
    return std::nullopt;
}

QString JobStatus::label(Phase phase)
{
    return QString::fromUtf8(phaseNames[static_cast<int>(phase)].label);
}

// These are the end phases. told() stops holding back its flags on this answer, so a new end phase
// has to be added here too.
bool JobStatus::isFinished(Phase phase)
{
    return phase == Phase::done || phase == Phase::failed || phase == Phase::cancelled;
}

// Works on a copy, so the status itself keeps its real flags. For example, while copying with
// verifyInProxy off, both flags come out false even if set; once the phase is done, failed or
// cancelled, they pass through unchanged.
JobStatus JobStatus::told() const
{
    JobStatus out = *this;
    if (!isFinished(phase)) {
        // A job that reads its primary disk back while the proxies are made tells the card safe to
        // eject once every copy was read back or is read from a disk: that is what the user chose
        // it for (the next card goes in while the proxies render). Nothing else is told safe early.
        if (!verifyInProxy) out.safeToEject = false;
        // Formatting is held back in every unfinished phase, whatever verifyInProxy says; that
        // setting only lets the eject flag through early.
        out.safeToFormat = false;
    }
    return out;
}

} // namespace tarvo
