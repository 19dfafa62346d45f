#pragma once
// Everything the program prints, from any board thread: plain lines, one
// updating progress line on a terminal, or one JSON record per event.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Json.h"

namespace romlinkcli {

struct Progress {
    std::string operation; // "write", "verify", "dump", "load", "erase"
    uint32_t address = 0;
    uint64_t done = 0;
    uint64_t total = 0;
    double elapsed = 0; // seconds since the operation began
};

// How one board fared, for the final table and summary.
struct BoardResult {
    std::string port;
    std::string chip;
    std::string mac;
    bool ok = false;
    std::string error;
};

class Output {
public:
    enum class Mode { Text, Json };
    // prefix: put "[port] " before every line (several boards).
    Output(Mode mode, bool terminal, bool prefix);

    Mode mode() const { return mode_; }
    // An informational line (link console text, results in words).
    void line(const std::string& port, const std::string& text);
    // A result value: shown as "label: value" in text, a record in JSON.
    void value(const std::string& port, const std::string& key, const std::string& label,
               const std::string& text);
    void progress(const std::string& port, const Progress& p);
    // The one error line of a failure (stderr; also a record in JSON).
    void error(const std::string& port, const std::string& text);
    // The final table (several boards) or summary record (JSON).
    void summary(const std::vector<BoardResult>& results, double seconds);
    // A raw JSON record (an operation's own result).
    void record(const std::string& port, JsonObject record);

    // "1.5 MiB", "512 B"
    static std::string bytes_text(double bytes);
    // "1:05"
    static std::string duration_text(double seconds);

private:
    void end_progress_line();
    std::string prefix(const std::string& port) const;

    std::mutex lock_;
    Mode mode_;
    bool terminal_;
    bool prefix_;
    bool progress_open_ = false;
    // Plain progress lines are thinned out: the last percent printed per
    // board and operation.
    std::vector<std::pair<std::string, int>> last_percent_;
};

} // namespace romlinkcli
