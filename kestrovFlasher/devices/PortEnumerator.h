#pragma once
#include <QByteArray>
#include <optional>

#include "kestrovFlasher/devices/PortInfo.h"

// The machine's serial ports, in the order the system lists them.
PortList enumerateSystemPorts();

// A cheap summary of the machine's tty devices: their names, where each one
// sits in the device tree, and the identity of each hardware port's device
// node (inode, device number, change time). Equal summaries mean that a
// full enumeration would find the same ports; a summary costs a directory
// listing and a few system calls where an enumeration opens thousands of
// files. Empty where the system offers no such folder (then every check
// enumerates).
std::optional<QByteArray> systemPortsFingerprint();
