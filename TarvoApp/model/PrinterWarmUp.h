#pragma once
// The PDF printer made ready while the window is idle after start-up: the web engine's first page
// is set up on the GUI thread and would otherwise hold the window at the first backup's report.

class QQuickWindow;

namespace tarvoapp {

// Once the window has drawn its first frame, on the next turn of the GUI event loop, the printer
// prints a small page and keeps that page and its renderer for the first report
// (PDFReport::warmUp); the window is already on the screen and no click waits. A window closed
// before its first frame, or a quit before that turn, leaves the printer as it is; a web engine
// that cannot start is said in the system log, and the first report then says what fails.
void warmPrinterAfterFirstFrame(QQuickWindow* window);

} // namespace tarvoapp
