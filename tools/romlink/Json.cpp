/*
 * Builds a JSON object as text: each added field is appended at once to body_, which holds the
 * opening brace, and text() supplies the closing one. Field order is call order, and a repeated
 * key is not noticed.
 */
#include "Json.h"

#include <cmath>
#include <cstdio>

namespace romlinkcli {

std::string JsonObject::quote(const std::string& value) {
    std::string out = "\"";
    // Unsigned, so bytes from 0x80 up are not taken for control characters; UTF-8 passes through
    // unchanged.
    for (unsigned char c : value) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    return out + "\"";
}

JsonObject& JsonObject::key(const std::string& name) {
    // A size above 1 means that something follows the opening brace.
    if (body_.size() > 1)
        body_ += ",";
    body_ += quote(name) + ":";
    return *this;
}

JsonObject& JsonObject::field(const std::string& k, const std::string& value) {
    key(k).body_ += quote(value);
    return *this;
}
JsonObject& JsonObject::field(const std::string& k, int64_t value) {
    key(k).body_ += std::to_string(value);
    return *this;
}
JsonObject& JsonObject::field(const std::string& k, double value) {
    char text[32];
    // JSON has no NaN or infinity, so these are written as 0.000.
    std::snprintf(text, sizeof text, "%.3f", std::isfinite(value) ? value : 0.0);
    key(k).body_ += text;
    return *this;
}
JsonObject& JsonObject::field(const std::string& k, bool value) {
    key(k).body_ += value ? "true" : "false";
    return *this;
}
JsonObject& JsonObject::raw(const std::string& k, const std::string& json) {
    key(k).body_ += json;
    return *this;
}

} // namespace romlinkcli
