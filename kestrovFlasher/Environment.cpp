/*
 * Puts the real port lister, stub images and clock into one Environment.
 */
#include "kestrovFlasher/Environment.h"

#include "kestrovFlasher/PortEnumerator.h"
#include "romlink/stubs/BuiltinStubs.h"

Environment Environment::production() {
    // The remaining members keep their in-class defaults; extraCaCertificates stays empty.
    Environment env;
    env.enumeratePorts = enumerateSystemPorts;
    env.stubImages = romlink::builtinStubs();
    env.linkClock = romlink::systemClock();
    return env;
}
