#pragma once
// Hex renderings and printf-style formatting used by trace lines and error
// messages of the link.
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>

#include "romlink/SerialPort.h"

namespace romlink {

// Each byte as two hex digits, no separators.
std::string hexify(std::string_view bytes, bool uppercase = true);

// Renders bytes as a hex dump, but only when asked: a trace line that is not
// written never pays for the dump. It refers to the bytes it was given, so it
// must not outlive them (it is meant as a trace argument).
class HexFormatter {
public:
    explicit HexFormatter(std::string_view bytes) : bytes_(bytes) {}
    // Up to 16 bytes: lower-case hex. More: one line per 16 bytes,
    // "\n    <hex 0-7, 16 columns> <hex 8-15, 16 columns> | <printable>".
    std::string str() const;

private:
    std::string_view bytes_;
};

namespace detail {
inline std::string render(const HexFormatter& h) {
    return h.str();
}
inline const std::string& render(const std::string& s) {
    return s;
}
template <class T> const T& render(const T& v) {
    return v;
}

inline const char* cArg(const std::string& s) {
    return s.c_str();
}
template <class T> const T& cArg(const T& v) {
    return v;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <class... A> std::string formatRaw(const char* fmt, const A&... args) {
    int n = std::snprintf(nullptr, 0, fmt, args...);
    if (n <= 0)
        return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    std::snprintf(out.data(), out.size() + 1, fmt, args...);
    return out;
}
#pragma GCC diagnostic pop
} // namespace detail

// printf into a std::string. "%s" also takes std::string and HexFormatter:
// strformat("Read %d bytes: %s", n, HexFormatter(chunk))
template <class... A> std::string strformat(const char* fmt, const A&... args) {
    // render() may create temporaries (a dump); they live until the end of
    // this full expression, which covers the formatting call.
    return detail::formatRaw(fmt, detail::cArg(detail::render(args))...);
}

} // namespace romlink
