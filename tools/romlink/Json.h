#pragma once
// A JSON object written field by field on one line, for --json records.
#include <cstdint>
#include <string>

namespace romlinkcli {

class JsonObject {
public:
    JsonObject& field(const std::string& key, const std::string& value);
    JsonObject& field(const std::string& key, const char* value) { return field(key, std::string(value)); }
    JsonObject& field(const std::string& key, int64_t value);
    JsonObject& field(const std::string& key, uint32_t value) { return field(key, int64_t(value)); }
    JsonObject& field(const std::string& key, int value) { return field(key, int64_t(value)); }
    JsonObject& field(const std::string& key, double value);
    JsonObject& field(const std::string& key, bool value);
    // value is JSON text already (an array or object).
    JsonObject& raw(const std::string& key, const std::string& json);
    std::string text() const { return body_ + "}"; }

    static std::string quote(const std::string& value);

private:
    JsonObject& key(const std::string& name);
    std::string body_ = "{";
};

} // namespace romlinkcli
