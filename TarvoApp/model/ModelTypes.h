#pragma once
// Makes the view models' types known to QML under "Kestrix.Model" (none can be created from QML:
// the application makes the one AppModel and hands it to the views).

namespace tarvoapp {

void registerModelTypes();

} // namespace tarvoapp
