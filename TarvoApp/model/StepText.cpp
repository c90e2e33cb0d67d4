/*
 * Makes a new parentless object at each call; its caller owns it.
 */
#include "model/StepText.h"

namespace tarvoapp {

StepText* StepText::create(QQmlEngine*, QJSEngine*) { return new StepText; }

} // namespace tarvoapp
