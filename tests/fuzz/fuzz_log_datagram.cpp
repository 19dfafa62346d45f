// UDP log datagrams from anyone on the network, decoded into the text the log
// table shows.
#include <cstdint>

#include "kestrovFlasher/net/LogListenerThread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const QByteArray datagram = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    const QString text = decodeLogDatagram(datagram);
    // At most one character per used byte (invalid bytes become one
    // replacement character each, never more).
    if (text.size() > LOG_DATAGRAM_LIMIT)
        __builtin_trap();
    return 0;
}
