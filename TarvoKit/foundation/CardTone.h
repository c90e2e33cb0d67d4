#pragma once
// The tone of a card in the queue column, shared by backup jobs and verifications: how the
// card's texts and chips are coloured. Compared by case, in this order.

namespace tarvo {

enum class CardTone { waiting, active, ok, warning, error };

} // namespace tarvo
