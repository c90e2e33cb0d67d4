#pragma once
// Cards said not to answer are asked again: a card reader that answers again has its card read
// again instead of the card being kept as not answering until it is taken out.

namespace tarvoapp {

class AppModel;

// Reads again every card whose inspection said that it does not answer and that is not being
// read now (at every rescan and every few seconds). Its tile keeps saying that it does not answer
// until the new inspection says otherwise; each inspection keeps to the usual bound, and a disk
// still silent leaves no new waiting child behind.
void recheckSilentCards(AppModel& model);

} // namespace tarvoapp
