#pragma once
// The disks this process knows not to answer: a destination the copy gave up because its
// requests never came back, a folder whose question from a child process timed out. A thread
// that only wants to describe such a disk (the window naming the destinations of a backup) looks
// here first and names it from its path instead of asking it: the question would hold the thread
// for as long as the disk does not answer. Nothing here touches a disk; it is a list of paths.
#include <QString>

namespace tarvo::Unanswering {

// Records that the disk at `root` (a folder, cleaned of "." and ".." and a trailing slash) does
// not answer: every path at or below it is held from then on.
void mark(const QString& root);

// Marks `path` and, when it lies on a mount of its own (not the machine's root file system), the
// whole mount that holds it, found in the mount table by its text alone: a question about one
// folder of a file system that did not come back says that file system does not answer.
void markDiskOf(const QString& path);

// Forgets the marked folders that hold `path`: their disk was seen to answer again.
void forget(const QString& path);

// Whether `path` is a marked folder or lies below one (plain comparison of the cleaned paths).
bool holds(const QString& path);

} // namespace tarvo::Unanswering
