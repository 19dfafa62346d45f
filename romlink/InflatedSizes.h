#pragma once
// How much flash each block of a compressed write covers. The host made the
// stream itself, so it can follow it block by block: a stub answers a block
// only once the flash work before it is done, and a small block can inflate
// to megabytes of blank flash that take seconds to erase and write.
#include <cstdint>
#include <memory>

#include "romlink/SerialPort.h"

namespace romlink {

class InflatedSizes {
public:
    InflatedSizes();
    ~InflatedSizes();
    InflatedSizes(const InflatedSizes&) = delete;
    InflatedSizes& operator=(const InflatedSizes&) = delete;

    // The number of bytes this next piece of the stream inflates to. A
    // stream that is not valid zlib data counts as covering its own size.
    uint64_t feed(const Bytes& piece);

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
};

} // namespace romlink
