/*
 * Checks the settings a backup job is built from and the status it reports, without running a
 * backup. Settings go from a JobConfig to JSON and back, and must come back equal or be refused
 * with Json::DecodeError. The size limits are then followed through each place that enforces them:
 * sizeProblem, the decoder, the options for the engine and the job's own prepare. Phases are
 * checked as a two-way mapping between enum values and raw strings, with labels for display. The
 * tests share no state and can run in any order.
 */
#include "foundation/Json.h"
#include "job/Job.h"
#include "job/JobConfig.h"
#include "foundation/Errors.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace tarvo;

TEST(JobConfig, DefaultsAndRoundTrip)
{
    const JobConfig c("/media/CARD", {"/mnt/a", "/mnt/b"});
    EXPECT_TRUE(c.verify);
    EXPECT_EQ(c.chunkMB, 16);
    EXPECT_EQ(c.buffers, 16);
    EXPECT_TRUE(c.analyzeClips);
    EXPECT_TRUE(c.recordHistory);
    EXPECT_TRUE(c.verifyInProxy);
    EXPECT_EQ(c.verifyPrimary, "fastest");
    EXPECT_TRUE(c.dayReport);
    EXPECT_FALSE(c.cardName || c.date || c.project || c.appendInto || c.primaryDestination);

    // Unset optionals are left out of the JSON rather than written as null, so the key count below
    // holds only while all five are unset. A new setting that is written unconditionally changes
    // that count.
    const QJsonObject o = c.toJson();
    EXPECT_FALSE(o.contains("cardName"));
    EXPECT_FALSE(o.contains("primaryDestination"));
    EXPECT_EQ(o.keys().size(), 13);
    EXPECT_EQ(JobConfig::fromJson(o), c);

    JobConfig full = c;
    full.cardName = "A001";
    full.appendInto = QStringList{"/mnt/a/2024-05-01/A001"};
    full.primaryDestination = 1;
    full.proxy.enabled = true;
    full.tools.ffmpeg = "/usr/bin/ffmpeg";
    // Goes through JSON text, not just the object in memory, so each value must also survive being
    // printed and parsed.
    const JobConfig back = JobConfig::fromJson(QJsonDocument::fromJson(QJsonDocument(full.toJson()).toJson()).object());
    EXPECT_EQ(back, full);
    // Shows that equality sees the changed fields; otherwise the check above could pass on a
    // decoder that dropped them.
    EXPECT_NE(back, c);
}

TEST(JobConfig, DecodingIsStrict)
{
    const QJsonObject good = JobConfig("/c", {"/d"}).toJson();
    // Each round removes one key from a fresh copy, so the throw can only come from that key: a
    // missing setting is an error, not a reason to use its default.
    for (const QString& key : {"verify", "source", "destRoots", "proxy", "tools", "dayReport", "verifyPrimary"}) {
        QJsonObject o = good;
        o.remove(key);
        EXPECT_THROW(JobConfig::fromJson(o), Json::DecodeError) << key.toStdString();
    }
    QJsonObject text = good;
    // A number in quotes is refused, not converted.
    text.insert("chunkMB", "16");
    EXPECT_THROW(JobConfig::fromJson(text), Json::DecodeError);
    QJsonObject wrongOptional = good;
    // Optional means that the key may be absent, not that a value of the wrong type is ignored.
    wrongOptional.insert("cardName", 5);
    EXPECT_THROW(JobConfig::fromJson(wrongOptional), Json::DecodeError);

    // Null counts as unset for an optional, and an unknown key is ignored.
    QJsonObject nulls = good;
    nulls.insert("cardName", QJsonValue::Null);
    nulls.insert("appendInto", QJsonValue::Null);
    nulls.insert("somethingElse", 1);
    const JobConfig c = JobConfig::fromJson(nulls);
    EXPECT_FALSE(c.cardName);
    EXPECT_FALSE(c.appendInto);
}

TEST(JobStatus, Phases)
{
    using P = JobStatus::Phase;
    // Raw values are case-sensitive, and an unknown one gives nullopt instead of some fallback
    // phase.
    EXPECT_EQ(JobStatus::phaseFromRawValue("Copying"), std::nullopt);
    EXPECT_EQ(JobStatus::phaseFromRawValue("copying"), P::copying);
    EXPECT_EQ(JobStatus::phaseFromRawValue("finishingVerification"), P::finishingVerification);
    EXPECT_EQ(JobStatus::rawValue(P::finishingVerification), "finishingVerification");
    EXPECT_FALSE(JobStatus::isFinished(P::finishingVerification));
    EXPECT_TRUE(JobStatus::isFinished(P::failed));
    EXPECT_EQ(JobStatus::label(P::failed), "Error");
    EXPECT_EQ(JobStatus::label(P::flushing), "Flushing disk caches");
    EXPECT_EQ(JobStatus::label(P::analyzing), "Analysing clips");
    // Every phase has its own raw value and label, the check before an append among them.
    EXPECT_EQ(JobStatus::phaseFromRawValue("checking"), P::checking);
    EXPECT_EQ(JobStatus::label(P::checking), "Checking the earlier backup");
    // Relies on the phases being numbered from 0 without gaps and on cancelled being the last; a
    // phase placed after it would go untested here.
    for (int i = 0; i <= int(P::cancelled); ++i)
        EXPECT_EQ(JobStatus::phaseFromRawValue(JobStatus::rawValue(P(i))), P(i)) << i;
    EXPECT_EQ(JobStatus::label(P::cancelled), "Cancelled");

    const JobStatus s;
    EXPECT_EQ(s.phase, P::waiting);
    EXPECT_FALSE(s.copy);
    EXPECT_FALSE(s.copySucceeded);
    EXPECT_FALSE(s.errorCode);
    EXPECT_TRUE(s.verifyDoneByDest.isEmpty());
    EXPECT_TRUE(s.clipName.isEmpty());
}

// Numbers of a configuration from outside that the copy cannot take are refused where they
// enter, with a message that names them, before any arithmetic on them.
TEST(JobConfig, ChunkSizeAndBufferCountAreRangeChecked)
{
    struct Case {
        int64_t chunkMB;
        int64_t buffers;
        const char* key;   // nullptr: accepted
        // Compared for refused rows only; accepted rows carry chunkSize just to fill the field.
        PreflightCode code;
        const char* message;
    };
    // The rows sit on both sides of each limit. 1024 MiB × 16 and 16 MiB × 1024 both reach exactly
    // 16384 MiB and pass, while 17 × 1024 = 17408 MiB fails although each number is in range by
    // itself. 17592186044432 is 2^44 + 16, so its byte count would wrap in 64 bits to that of a
    // valid 16 MiB block.
    const Case cases[] = {
        {16, 16, nullptr, PreflightCode::chunkSize, ""},
        {1, 2, nullptr, PreflightCode::chunkSize, ""},
        {1024, 16, nullptr, PreflightCode::chunkSize, ""},
        {16, 1024, nullptr, PreflightCode::chunkSize, ""},
        {0, 16, "chunkMB", PreflightCode::chunkSize, "Block size must be between 1 and 1024 MiB (got 0 MiB)."},
        {-16, 16, "chunkMB", PreflightCode::chunkSize, "Block size must be between 1 and 1024 MiB (got -16 MiB)."},
        {1025, 16, "chunkMB", PreflightCode::chunkSize, "Block size must be between 1 and 1024 MiB (got 1025 MiB)."},
        // × 1 MiB overflows 64 bits.
        {17592186044432, 16, "chunkMB", PreflightCode::chunkSize,
         "Block size must be between 1 and 1024 MiB (got 17592186044432 MiB)."},
        {16, 1, "buffers", PreflightCode::bufferCount, "Buffer count must be between 2 and 1024 (got 1)."},
        // Cut to 32 bits this is 1,215,752,198 buffers.
        {16, 121474836486, "buffers", PreflightCode::bufferCount,
         "Buffer count must be between 2 and 1024 (got 121474836486)."},
        {16, 1025, "buffers", PreflightCode::bufferCount, "Buffer count must be between 2 and 1024 (got 1025)."},
        {1024, 17, "buffers", PreflightCode::bufferCount,
         "17 buffers of 1024 MiB need more than the 16384 MiB a copy may hold in memory; use fewer or smaller buffers."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.chunkMB) + " MiB × " + std::to_string(c.buffers));
        JobConfig config("/c", {"/d"});
        config.chunkMB = c.chunkMB;
        config.buffers = c.buffers;
        const auto problem = config.sizeProblem();
        // Encoding does not check the range, so the bad number reaches the decoder intact. Even
        // the largest here is below 2^53 and exact as a double.
        const QJsonObject o = config.toJson();
        if (!c.key) {
            EXPECT_FALSE(problem);
            EXPECT_EQ(JobConfig::fromJson(o), config);
            const TarvoOptions options = TarvoJob::optionsFor(config);
            EXPECT_EQ(options.chunkSize, c.chunkMB * 1048576);
            EXPECT_EQ(options.bufferCount, c.buffers);
            // The checks below need a problem and a non-null key, which accepted rows lack.
            continue;
        }
        // ASSERT, because the next lines dereference the problem; a failure here also skips the
        // remaining rows.
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->message, c.message);
        EXPECT_EQ(problem->code, c.code);
        EXPECT_EQ(problem->key, c.key);
        try {
            JobConfig::fromJson(o);
            ADD_FAILURE() << "decoded";
        } catch (const Json::DecodeError& e) {
            // The decoder puts the quoted key before the same message, as in "buffers": Buffer
            // count must be between 2 and 1024 (got 1).
            EXPECT_EQ(QString::fromUtf8(e.what()), QString("\"") + c.key + "\": " + c.message);
        }
        // What reaches the engine is refused by its own check, never a wrapped number.
        const TarvoOptions options = TarvoJob::optionsFor(config);
        // Both options become 0 even when one setting is bad: 16 MiB × 1 buffer also loses its
        // valid block size.
        EXPECT_EQ(options.chunkSize, 0);
        EXPECT_EQ(options.bufferCount, 0);
        // The job refuses before it prepares anything.
        auto job = TarvoJob::make(config);
        try {
            job->prepare();
            ADD_FAILURE() << "prepared";
        } catch (const TarvoError& e) {
            // Here the message stands alone, without the key the decoder adds.
            EXPECT_EQ(QString::fromUtf8(e.what()), c.message);
        }
    }
}
