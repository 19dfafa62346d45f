#pragma once
#include "kestrovFlasher/devices/PortInfo.h"

// The machine's serial ports, in the order the system lists them.
PortList enumerateSystemPorts();
