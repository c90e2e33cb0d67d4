#pragma once
// Turns the scanned file list of a card (or of a card folder of an earlier backup) into clips.

#include "media/Clip.h"

#include <QList>
#include <QSet>
#include <QString>

#include <vector>

namespace tarvo {

struct SourceFile;

namespace ClipDetector {

// Lower-case extensions of ordinary video files.
const QSet<QString>& videoExtensions();

// The clips among the scanned files of one card or card folder, in natural path order.
QList<Clip> detect(const QList<SourceFile>& files);
QList<Clip> detect(const std::vector<SourceFile>& files);

// A file inside a folder named SUB or PROXY (any case) is a proxy the camera recorded itself.
bool isCameraProxy(const QString& relPath);

} // namespace ClipDetector

} // namespace tarvo
