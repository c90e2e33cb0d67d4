#include "model/PrinterWarmUp.h"

#include "reports/PDFReport.h"

#include <QCoreApplication>
#include <QQuickWindow>
#include <QTimer>

#include <memory>

namespace tarvoapp {

void warmPrinterAfterFirstFrame(QQuickWindow* window)
{
    if (!window) return;
    auto once = std::make_shared<QMetaObject::Connection>();
    // frameSwapped comes from the render thread: queued to the GUI thread, then one more turn of
    // the event loop so that the frame's own work is done first.
    *once = QObject::connect(window, &QQuickWindow::frameSwapped, QCoreApplication::instance(), [once] {
        QObject::disconnect(*once);
        QTimer::singleShot(0, QCoreApplication::instance(), [] { tarvo::PDFReport::warmUp(); });
    }, Qt::QueuedConnection);
}

} // namespace tarvoapp
