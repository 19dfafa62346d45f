#pragma once
#include "kestrovFlasher/PortInfo.h"

// The machine's serial ports, in the order the system lists them.
PortList enumerateSystemPorts();
