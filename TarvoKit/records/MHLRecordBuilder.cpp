// The making of records from the drafts the streaming reader takes down, on a thread of its own,
// and their changes put into the history's maps once a generation was read whole.

#include "records/MHLReaderInternal.h"

#include "platform/SerialQueue.h"

#include <pthread.h>

namespace tarvo {
namespace MHLReader::Internal {

// The records of a batch at the end of the generation's files, and into the changes of the maps
// when they are wanted.
void makeRecords(DraftBatch& batch, int64_t seq, MHLFileList& files, RecordMap::Run* runFiles,
                 RecordMap::Run* runGood)
{
    // Each record's hashes together, in reading order (a record's hashes are read while it is
    // open, and records may only interleave in a file that nests them).
    const size_t n = batch.drafts.size();
    batch.firstHash.assign(n + 1, 0);
    for (const DraftHash& h : batch.hashes) ++batch.firstHash[h.draft + 1];
    for (size_t i = 0; i < n; ++i) batch.firstHash[i + 1] += batch.firstHash[i];
    batch.order.resize(batch.hashes.size());
    batch.placed.assign(batch.firstHash.begin(), batch.firstHash.end() - 1);
    for (size_t k = 0; k < batch.hashes.size(); ++k) batch.order[batch.placed[batch.hashes[k].draft]++] = k;

    for (size_t i = 0; i < n; ++i) {
        const Draft& d = batch.drafts[i];
        if (d.dropped) continue;
        const size_t first = batch.firstHash[i], count = batch.firstHash[i + 1] - first;
        batch.hashTexts.clear();
        for (size_t k = first; k < first + count; ++k) {
            const DraftHash& h = batch.hashes[batch.order[k]];
            batch.hashTexts.push_back({h.algorithm, h.action ? std::optional<QStringView>(*h.action) : std::nullopt,
                                       batch.view(h.value, h.valueSize)});
        }
        const MHLFileList::Packed& r = files.add(
            batch.view(d.path, d.pathSize),
            d.hasPrevious ? std::optional<QStringView>(batch.view(d.previous, d.previousSize)) : std::nullopt,
            batch.hashTexts, d.size, d.modified, seq);
        if (runFiles) indexRecord(*runFiles, *runGood, r);
    }
}

RecordBuilder::RecordBuilder(RecordMap& files, RecordMap& lastGood)
    : files_(files), lastGood_(lastGood), thread_([this] { run(); })
{
}

RecordBuilder::~RecordBuilder() { finish(); }

void RecordBuilder::add(std::unique_ptr<DraftBatch> batch, MHLFileList* files, int64_t seq, bool index)
{
    push(Work{std::move(batch), files, seq, index, false});
}

std::unique_ptr<DraftBatch> RecordBuilder::spare()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return added_ - done_ < kMaxWaiting; });
    if (spare_.empty()) return std::make_unique<DraftBatch>();
    auto batch = std::move(spare_.back());
    spare_.pop_back();
    return batch;
}

void RecordBuilder::commit(bool keep) { push(Work{nullptr, nullptr, 0, false, true, keep}); }

void RecordBuilder::barrier()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_ == added_; });
}

void RecordBuilder::finish()
{
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void RecordBuilder::push(Work work)
{
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(work));
    ++added_;
    changed_.notify_all();
}

void RecordBuilder::run()
{
    pthread_setname_np(pthread_self(), SerialQueue::threadName(QStringLiteral("tarvo.mhl-index")).constData());
    RecordMap::Run files, lastGood;
    for (;;) {
        Work work;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !waiting_.empty() || closed_; });
            if (waiting_.empty()) return;
            work = std::move(waiting_.front());
            waiting_.pop_front();
        }
        if (work.batch) {
            makeRecords(*work.batch, work.seq, *work.files, work.index ? &files : nullptr,
                        work.index ? &lastGood : nullptr);
            work.batch->clear();
        }
        if (work.commit && work.keep) {
            files_.apply(std::exchange(files, {}));
            lastGood_.apply(std::exchange(lastGood, {}));
        }
        if (work.commit && !work.keep) files = lastGood = RecordMap::Run();
        {
            std::lock_guard lock(mutex_);
            if (work.batch) spare_.push_back(std::move(work.batch));
            ++done_;
        }
        changed_.notify_all();
    }
}

} // namespace MHLReader::Internal
} // namespace tarvo
