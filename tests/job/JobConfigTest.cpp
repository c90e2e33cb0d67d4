#include "foundation/Json.h"
#include "job/JobConfig.h"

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
    const JobConfig back = JobConfig::fromJson(QJsonDocument::fromJson(QJsonDocument(full.toJson()).toJson()).object());
    EXPECT_EQ(back, full);
    EXPECT_NE(back, c);
}

TEST(JobConfig, DecodingIsStrict)
{
    const QJsonObject good = JobConfig("/c", {"/d"}).toJson();
    for (const QString& key : {"verify", "source", "destRoots", "proxy", "tools", "dayReport", "verifyPrimary"}) {
        QJsonObject o = good;
        o.remove(key);
        EXPECT_THROW(JobConfig::fromJson(o), Json::DecodeError) << key.toStdString();
    }
    QJsonObject text = good;
    text.insert("chunkMB", "16");
    EXPECT_THROW(JobConfig::fromJson(text), Json::DecodeError);
    QJsonObject wrongOptional = good;
    wrongOptional.insert("cardName", 5);
    EXPECT_THROW(JobConfig::fromJson(wrongOptional), Json::DecodeError);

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
    EXPECT_EQ(JobStatus::phaseFromRawValue("Copying"), std::nullopt);
    EXPECT_EQ(JobStatus::phaseFromRawValue("copying"), P::copying);
    EXPECT_EQ(JobStatus::phaseFromRawValue("finishingVerification"), P::finishingVerification);
    EXPECT_EQ(JobStatus::rawValue(P::finishingVerification), "finishingVerification");
    EXPECT_FALSE(JobStatus::isFinished(P::finishingVerification));
    EXPECT_TRUE(JobStatus::isFinished(P::failed));
    EXPECT_EQ(JobStatus::label(P::failed), "Error");
    EXPECT_EQ(JobStatus::label(P::flushing), "Flushing disk caches");
    EXPECT_EQ(JobStatus::label(P::analyzing), "Analysing clips");

    const JobStatus s;
    EXPECT_EQ(s.phase, P::waiting);
    EXPECT_FALSE(s.copy);
    EXPECT_FALSE(s.copySucceeded);
    EXPECT_FALSE(s.errorCode);
    EXPECT_TRUE(s.verifyDoneByDest.isEmpty());
    EXPECT_TRUE(s.clipName.isEmpty());
}
