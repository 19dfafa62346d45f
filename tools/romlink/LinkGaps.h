#pragma once
// Operations whose link-library function this build does not carry yet (the
// SPI flash read-back and register access, the security query). Each command
// that needs one fails with one clear line instead of guessing at the wire;
// once the link offers the function, the body here calls it.
#include <cstdint>
#include <string>

#include "romlink/ESPLoader.h"

namespace romlinkcli {

class NotInThisBuild : public romlink::FatalError {
public:
    explicit NotInThisBuild(const std::string& what)
        : romlink::FatalError(what + " is not supported by this build of romlink.") {}
};

struct SecurityInfo {
    uint32_t flags = 0;
    uint32_t flash_crypt_cnt = 0;
    std::string key_purposes;
};

inline uint32_t link_flash_id(romlink::ESPLoader&) {
    throw NotInThisBuild("Reading the flash ID");
}
inline romlink::Bytes link_read_flash(romlink::ESPLoader&, uint32_t, uint32_t) {
    throw NotInThisBuild("Reading flash");
}
inline uint32_t link_read_status(romlink::ESPLoader&, int) {
    throw NotInThisBuild("Reading the flash status register");
}
inline void link_write_status(romlink::ESPLoader&, uint32_t, int) {
    throw NotInThisBuild("Writing the flash status register");
}
inline SecurityInfo link_security_info(romlink::ESPLoader&) {
    throw NotInThisBuild("Reading the security information");
}

}  // namespace romlinkcli
