#pragma once
// Operations whose link-library function a build may not carry yet (the SPI
// flash read-back and register access, the security query). Each is called
// through a template that sees at compile time whether ESPLoader offers the
// function; where it does not, the command fails with one clear line
// instead of guessing at the wire. A build whose link gains the function
// uses it without a change here.
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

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

// Bytes done, bytes in all.
using ReadProgress = std::function<void(uint64_t, uint64_t)>;

namespace detail {
template <class L, class = void> struct has_flash_id : std::false_type {};
template <class L>
struct has_flash_id<L, std::void_t<decltype(std::declval<L&>().flash_id())>> : std::true_type {};

template <class L, class = void> struct has_read_status : std::false_type {};
template <class L>
struct has_read_status<L, std::void_t<decltype(std::declval<L&>().read_status(2))>> : std::true_type {};

template <class L, class = void> struct has_write_status : std::false_type {};
template <class L>
struct has_write_status<L, std::void_t<decltype(std::declval<L&>().write_status(0u, 2, false))>>
    : std::true_type {};

// read_flash(offset, length, progress_fn(done, total))
inline auto progress_probe = [](auto, auto) {};
template <class L, class = void> struct has_read_flash : std::false_type {};
template <class L>
struct has_read_flash<L, std::void_t<decltype(std::declval<L&>().read_flash(0u, 0u, progress_probe))>>
    : std::true_type {};

template <class L, class = void> struct has_security_info : std::false_type {};
template <class L>
struct has_security_info<L, std::void_t<decltype(std::declval<L&>().get_security_info().flags),
                                        decltype(std::declval<L&>().get_security_info().flash_crypt_cnt),
                                        decltype(std::declval<L&>().get_security_info().key_purposes)>>
    : std::true_type {};
} // namespace detail

template <class L> uint32_t link_flash_id(L& esp) {
    if constexpr (detail::has_flash_id<L>::value)
        return static_cast<uint32_t>(esp.flash_id());
    else
        throw NotInThisBuild("Reading the flash ID");
}

template <class L>
romlink::Bytes link_read_flash(L& esp, uint32_t offset, uint32_t length, const ReadProgress& progress) {
    if constexpr (detail::has_read_flash<L>::value) {
        const auto result = esp.read_flash(offset, length, [&](auto done, auto total) {
            if (progress)
                progress(static_cast<uint64_t>(done), static_cast<uint64_t>(total));
        });
        return romlink::Bytes(result.begin(), result.end());
    } else {
        throw NotInThisBuild("Reading flash");
    }
}

template <class L> uint32_t link_read_status(L& esp, int bytes) {
    if constexpr (detail::has_read_status<L>::value)
        return static_cast<uint32_t>(esp.read_status(bytes));
    else
        throw NotInThisBuild("Reading the flash status register");
}

template <class L> void link_write_status(L& esp, uint32_t value, int bytes, bool non_volatile) {
    if constexpr (detail::has_write_status<L>::value)
        esp.write_status(value, bytes, non_volatile);
    else
        throw NotInThisBuild("Writing the flash status register");
}

template <class L> SecurityInfo link_security_info(L& esp) {
    if constexpr (detail::has_security_info<L>::value) {
        const auto info = esp.get_security_info();
        SecurityInfo out;
        out.flags = static_cast<uint32_t>(info.flags);
        out.flash_crypt_cnt = static_cast<uint32_t>(info.flash_crypt_cnt);
        for (auto purpose : info.key_purposes)
            out.key_purposes +=
                (out.key_purposes.empty() ? "" : " ") + std::to_string(static_cast<unsigned>(purpose));
        return out;
    } else {
        throw NotInThisBuild("Reading the security information");
    }
}

} // namespace romlinkcli
