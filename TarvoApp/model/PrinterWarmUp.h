#pragma once
// The PDF printer made ready while the window is idle after start-up: the web engine's first page
// is set up on the GUI thread and would otherwise hold the window at the first backup's report.

class QQuickWindow;

namespace tarvoapp {

// Once the window has drawn its first frame, on the next turn of the GUI event loop, the printer
// prints a blank page (PDFReport::warmUp); the window is already on the screen and no click waits.
void warmPrinterAfterFirstFrame(QQuickWindow* window);

} // namespace tarvoapp
