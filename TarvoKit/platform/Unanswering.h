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

// Forgets the marked folders that hold `path`: their disk was seen to answer again. A disk a
// call of this process still waits on stays held (its door, DiskDoor): an answer to another
// question (a stat the kernel answers from the attributes it keeps) says nothing of that call.
void forget(const QString& path);

// Forgets every mark on the disk of a door (`key`, its mount point or folder) and above it: a call
// on it that this process waited on came back, so the disk answers again.
void forgetDisk(const QString& key);

// Whether `path` is a marked folder or lies below one (plain comparison of the cleaned paths),
// or lies on a disk whose door is held (DiskDoor::heldAt).
bool holds(const QString& path);

} // namespace tarvo::Unanswering
