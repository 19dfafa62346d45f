// The virtual decoder's own DNS parser: it answers the application's queries
// in the tests, so a fault here could hide one in the application.
#include <cstdint>

#include "DnsWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    (void)virtualdecoder::dns::parse(bytes);
    return 0;
}
