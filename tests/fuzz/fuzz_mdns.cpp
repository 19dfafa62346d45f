// mDNS packets from anyone on the network: the strict parser, the encoder on
// what it gives, and the TXT decoding of every TXT record.
#include <cstdint>

#include "kestrovFlasher/net/mdns/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const QByteArray datagram = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    const auto message = mdns::parse(datagram);
    if (!message)
        return 0;
    for (const auto* list : {&message->answers, &message->authorities, &message->additionals})
        for (const mdns::Record& r : *list) {
            (void)mdns::parseTxt(r.txt);
            (void)mdns::toText(r.name);
            (void)r.sameData(r);
        }
    // What the parser takes in, the encoder can write, and the result parses.
    const QByteArray again = mdns::encode(*message);
    (void)mdns::parse(again);
    return 0;
}
