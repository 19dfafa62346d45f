// The support-file index as it comes from the release server: any bytes give
// a list of addresses or an IndexError.
#include <cstdint>

#include "kestrovFlasher/firmware/firmwareindex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const QByteArray document = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    try {
        (void)parseSupportFileIndex(document);
    } catch (const IndexError&) {
    }
    return 0;
}
