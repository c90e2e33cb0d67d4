#pragma once
// The short texts of numbers that the window shows: sizes ("1.50 GB"), the time left ("1:04:09")
// and how long something took ("2 min 5 s"), and the one way every fraction on screen (progress,
// space, link use) is tamed before it is drawn or worded. No locale, no grouping, "." as the
// decimal point: the same number gives the same text on every machine.

#include <QString>

#include <cstdint>

namespace tarvoapp {

namespace Fmt {

// Decimal units B, KB, MB, GB, TB, PB; a new unit from 999.5 of the smaller one; 2, 1 or 0
// decimals below 9.995, 99.95 and above. Counts below 1000 (negative ones too) in plain bytes.
QString bytes(int64_t count);

// "m:ss" below an hour, else "h:mm:ss" (hours never wrap into days). Truncates to whole seconds;
// anything that is not a finite positive number reads 0:00.
QString clock(double seconds);

// "s s", "m min s s" or "h h mm min", rounded to the nearest second (halves away from zero);
// not a number, infinite and negative read 0 s.
QString duration(double seconds);

} // namespace Fmt

// Every fraction shown goes through here: not a number counts as 0, then it is held to 0…1,
// then rounded as its text asks.
namespace Fraction {

// The fraction held to 0…1, with not a number (and anything else unordered) as 0.
double unit(double value);
// part ÷ whole as a unit fraction; 0 when the whole is not above 0.
double of(double part, double whole);
// unit(value) × 100, rounded down: 0.999 gives 99, 1 gives 100.
int percentDown(double value);
// unit(value) × 100, rounded to the nearest whole number, halves away from zero: 0.125 gives 13.
int percentNearest(double value);

} // namespace Fraction

} // namespace tarvoapp
