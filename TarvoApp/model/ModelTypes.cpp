/*
 * Registers the application model and its list models with QML once per process; later calls
 * return at the flag.
 */
#include "model/ModelTypes.h"

#include "model/AppModel.h"

#include <QtQml/qqml.h>

namespace tarvoapp {

void registerModelTypes()
{
    static bool done = false;
    if (done) return;
    done = true;
    const char* uri = "Kestrix.Model";
    // QML reports this text when a document tries to create one of these types.
    const QString why = QStringLiteral("made by the application");
    qmlRegisterUncreatableType<AppModel>(uri, 1, 0, "AppModel", why);
    qmlRegisterUncreatableType<CardListModel>(uri, 1, 0, "CardListModel", why);
    qmlRegisterUncreatableType<DestinationListModel>(uri, 1, 0, "DestinationListModel", why);
    qmlRegisterUncreatableType<JobListModel>(uri, 1, 0, "JobListModel", why);
}

} // namespace tarvoapp
