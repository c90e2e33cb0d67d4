// The engine's fake sysfs machines, shared with the hardware tests rather than copied: this
// program builds their sources too.
#include "hardware/FakeSysfs.cpp"
#include "hardware/Machines.cpp"
