/*
 * Prints for all board threads, as text or as one JSON record per line. The public printing
 * methods take lock_ first, so output from two boards does not mix within a line. In text mode
 * they also close an open progress line before printing, or their text would land behind it. The
 * private helpers expect the lock to be held already and must not take it, since std::mutex is not
 * recursive.
 */
#include "Output.h"

#include <cstdio>
#include <iostream>

namespace romlinkcli {

Output::Output(Mode mode, bool terminal, bool prefix) : mode_(mode), terminal_(terminal), prefix_(prefix) {}

// Messages that belong to no board come with an empty port and get no brackets, even with several
// boards.
std::string Output::prefix(const std::string& port) const {
    return prefix_ && !port.empty() ? "[" + port + "] " : "";
}

// Moves off the updating progress line, which was printed without a newline. Does nothing when no
// such line is open.
void Output::end_progress_line() {
    if (progress_open_) {
        std::cout << "\n";
        progress_open_ = false;
    }
}

void Output::line(const std::string& port, const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    // JSON mode returns before end_progress_line(): it never opens a progress line, and a stray
    // newline would break the one-record-per-line form.
    if (mode_ == Mode::Json) {
        std::cout << JsonObject().field("event", "log").field("port", port).field("text", text).text()
                  << std::endl;
        return;
    }
    end_progress_line();
    std::cout << prefix(port) << text << std::endl;
}

void Output::value(const std::string& port, const std::string& key, const std::string& label,
                   const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    if (mode_ == Mode::Json) {
        std::cout << JsonObject()
                         .field("event", "value")
                         .field("port", port)
                         .field("key", key)
                         .field("value", text)
                         .text()
                  << std::endl;
        return;
    }
    end_progress_line();
    std::cout << prefix(port) << label << ": " << text << std::endl;
}

void Output::record(const std::string& port, JsonObject record) {
    std::lock_guard<std::mutex> guard(lock_);
    if (mode_ != Mode::Json)
        return;
    // The port goes in front by joining two finished texts. {"port":"p"} loses its closing brace,
    // then a comma and the record without its opening brace follow: {"port":"p","event":"file"}.
    // An empty record is "{}", two characters, and needs just the brace back.
    JsonObject head;
    std::string body = record.text();
    head.field("port", port);
    // Splice the port in front of the record's own fields.
    std::string text = head.text();
    text.pop_back();
    text += body.size() > 2 ? "," + body.substr(1) : "}";
    std::cout << text << std::endl;
}

// Each unit starts exactly at its power of 1024: 1023 gives "1023 B", 1024 gives "1.0 KiB" and
// 1572864 gives "1.50 MiB".
std::string Output::bytes_text(double bytes) {
    char text[32];
    if (bytes < 1024)
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    else if (bytes < 1024.0 * 1024)
        std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024);
    else
        std::snprintf(text, sizeof text, "%.2f MiB", bytes / 1024 / 1024);
    return text;
}

std::string Output::duration_text(double seconds) {
    // Rounds to the nearest second, so 64.6 gives "1:05"; negative times count as 0. Minutes are
    // not carried into hours: 3600 gives "60:00".
    const long s = seconds < 0 ? 0 : static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

void Output::progress(const std::string& port, const Progress& p) {
    std::lock_guard<std::mutex> guard(lock_);
    // An operation with nothing to do counts as finished, which also avoids dividing by zero.
    const double fraction = p.total ? double(p.done) / double(p.total) : 1.0;
    const int percent = static_cast<int>(fraction * 100);
    // The rate is the average since the operation began. While it is still 0, no time can be
    // estimated and 0 seconds are reported as left.
    const double rate = p.elapsed > 0 ? double(p.done) / p.elapsed : 0;
    const double left = rate > 0 ? double(p.total - p.done) / rate : 0;
    if (mode_ == Mode::Json) {
        std::cout << JsonObject()
                         .field("event", "progress")
                         .field("port", port)
                         .field("operation", p.operation)
                         .field("address", p.address)
                         .field("done", int64_t(p.done))
                         .field("total", int64_t(p.total))
                         .field("percent", percent)
                         .field("rate", rate)
                         .field("seconds_left", left)
                         .text()
                  << std::endl;
        return;
    }
    char address[16];
    std::snprintf(address, sizeof address, "0x%08x", p.address);
    // An operation without a verb here is shown under its own name.
    const std::string verb = p.operation == "write"                           ? "Writing"
                             : p.operation == "dump" || p.operation == "read" ? "Reading"
                             : p.operation == "load"                          ? "Loading"
                                                                              : p.operation;
    const std::string text = verb + " at " + address + "... " + std::to_string(percent) + "% (" +
                             bytes_text(double(p.done)) + " of " + bytes_text(double(p.total)) + ", " +
                             bytes_text(rate) + "/s, " + duration_text(left) + " left)";
    // One updating line is only readable for one board on a terminal.
    if (terminal_ && !prefix_) {
        // Returns to the start of the line and clears it to the end, so a shorter text leaves
        // nothing of the longer one before it.
        std::cout << "\r\033[K" << text << std::flush;
        progress_open_ = true;
        if (p.done >= p.total)
            end_progress_line();
        return;
    }
    // Lines that cannot be redrawn are thinned per board, operation and address. A new key prints
    // at once; after that a line needs ten more percent or the end. With 20 printed last, 25 is
    // dropped and 30 is printed.
    const std::string key = port + " " + p.operation + " " + address;
    for (auto& [k, last] : last_percent_) {
        if (k == key) {
            if (percent < 100 && percent < last + 10)
                return;
            last = percent;
            std::cout << prefix(port) << text << std::endl;
            return;
        }
    }
    last_percent_.emplace_back(key, percent);
    std::cout << prefix(port) << text << std::endl;
}

void Output::error(const std::string& port, const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    end_progress_line();
    if (mode_ == Mode::Json)
        std::cout << JsonObject().field("event", "error").field("port", port).field("message", text).text()
                  << std::endl;
    // Goes to stderr in both modes, so a JSON reader on stdout gets the record and a person still
    // sees the message.
    std::cerr << "romlink: " << prefix(port) << "error: " << text << std::endl;
}

void Output::summary(const std::vector<BoardResult>& results, double seconds) {
    std::lock_guard<std::mutex> guard(lock_);
    end_progress_line();
    // Stays true for an empty list, so a run without boards sums up as ok.
    bool all_ok = true;
    for (const BoardResult& r : results)
        all_ok = all_ok && r.ok;
    if (mode_ == Mode::Json) {
        std::string boards = "[";
        for (const BoardResult& r : results) {
            if (boards.size() > 1)
                boards += ",";
            JsonObject b;
            b.field("port", r.port).field("chip", r.chip).field("mac", r.mac).field("ok", r.ok);
            // A board that succeeded has no "error" key at all, rather than an empty one.
            if (!r.ok)
                b.field("error", r.error);
            boards += b.text();
        }
        boards += "]";
        std::cout << JsonObject()
                         .field("event", "summary")
                         .field("ok", all_ok)
                         .field("seconds", seconds)
                         .raw("boards", boards)
                         .text()
                  << std::endl;
        return;
    }
    // A table is of use only for comparing boards. JSON mode has written its summary above for any
    // number of them.
    if (results.size() < 2)
        return;
    // Starts at 4, the length of the headings PORT and CHIP. No cell is then wider than its
    // column, which keeps the unsigned padding sums in row() from wrapping.
    std::size_t port_w = 4, chip_w = 4;
    for (const BoardResult& r : results) {
        port_w = std::max(port_w, r.port.size());
        chip_w = std::max(chip_w, r.chip.size());
    }
    auto row = [&](const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
        // Two spaces separate the columns. The third is 17 wide, the length of a MAC such as
        // aa:bb:cc:dd:ee:ff, and a longer text still gets its two spaces.
        std::cout << a << std::string(port_w - a.size() + 2, ' ') << b
                  << std::string(chip_w - b.size() + 2, ' ') << c
                  << std::string(c.size() < 17 ? 17 - c.size() + 2 : 2, ' ') << d << "\n";
    };
    std::cout << "\n";
    row("PORT", "CHIP", "MAC", "RESULT");
    for (const BoardResult& r : results)
        row(r.port, r.chip.empty() ? "-" : r.chip, r.mac.empty() ? "-" : r.mac,
            r.ok ? "ok" : "FAILED: " + r.error);
    std::cout << std::flush;
}

} // namespace romlinkcli
