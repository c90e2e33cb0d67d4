#pragma once
// The part files a destination writer has on its disk now: each from before it is opened until
// it takes its final name or is removed. A disk given up as not answering keeps those it held
// then, and they are removed from a child process (ChildStat::removes): no thread of this
// process may wait on that disk, and a child that waits is left to end when the disk answers.
#include "foundation/RootDisks.h"
#include "platform/FileCalls.h"
#include "platform/PathText.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace tarvo {

class PartFiles {
public:
    // Before the part file is opened: a disk that hangs in the open may create it afterwards.
    void add(const QString& path)
    {
        std::lock_guard<std::mutex> g(lock_);
        paths_.insert(path);
    }
    // It took its final name.
    void named(const QString& path)
    {
        std::lock_guard<std::mutex> g(lock_);
        paths_.remove(path);
    }
    // Removed by the thread that wrote it (its disk answers that thread), from the disk it was
    // written to: never from another disk mounted at the destination meanwhile.
    void remove(const QString& path)
    {
        RootDisks::removeFile(path);
        named(path);
    }
    // The same from the folder the part file was opened in, held open by its writer: whatever its
    // path leads to now (another disk mounted, a link put in place of a folder), the file goes
    // from the folder it was written in, and nothing elsewhere is touched.
    void removeIn(int folder, const QString& path)
    {
        ::unlinkat(folder, FileCalls::encode(lastComponent(path)).constData(), 0);
        named(path);
    }
    QStringList left() const
    {
        std::lock_guard<std::mutex> g(lock_);
        QStringList out(paths_.cbegin(), paths_.cend());
        out.sort();
        return out;
    }

private:
    mutable std::mutex lock_;
    QSet<QString> paths_;
};

} // namespace tarvo
