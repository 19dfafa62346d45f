// The firmware index as it comes from the release server (or whatever answers
// in its place): any bytes give a list or an IndexError, never more.
#include <cstdint>

#include "kestrovFlasher/firmware/firmwareindex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const QByteArray document = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    try {
        const FirmwareList entries = parseFirmwareIndex(document);
        for (const FirmwareEntry& entry : entries)
            (void)entry.text();
    } catch (const IndexError&) {
    }
    return 0;
}
