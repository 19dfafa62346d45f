/*
 * Turns one environment into the settings the HTTP helpers and the bootloader link take, and fills
 * in the machine's ports, stub images and clock for production.
 */
#include "kestrovFlasher/environment/Environment.h"

#include "kestrovFlasher/devices/PortEnumerator.h"
#include "romlink/stubs/BuiltinStubs.h"

net::HttpSettings Environment::http() const {
    net::HttpSettings settings;
    settings.extraCaCertificates = extraCaCertificates;
    return settings;
}

romlink::LinkContext Environment::link() const {
    romlink::LinkContext context;
    // An unset clock leaves the one LinkContext starts with.
    if (linkClock)
        context.clock = linkClock;
    if (stubImages)
        context.stubs = stubImages;
    return context;
}

Environment Environment::production() {
    Environment env;
    env.enumeratePorts = enumerateSystemPorts;
    env.portsChangeProbe = systemPortsFingerprint;
    env.stubImages = romlink::builtinStubs();
    env.linkClock = romlink::systemClock();
    return env;
}
