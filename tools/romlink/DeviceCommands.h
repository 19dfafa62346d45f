#pragma once
// The commands that talk to a board, as CLI11 subcommands. Each fills in the
// DeviceCommand that main() then runs on every board.
#include <CLI/CLI.hpp>

#include "Cli.h"

namespace romlinkcli {

void add_info_commands(CLI::App& app, DeviceCommand& chosen);
void add_memory_commands(CLI::App& app, DeviceCommand& chosen);
void add_flash_commands(CLI::App& app, DeviceCommand& chosen);

// Options naming flash mode, size and frequency ("keep" leaves a value as
// the image has it).
struct FlashParamNames {
    std::string mode = "keep";
    std::string size = "keep";
    std::string freq = "keep";
};
void add_flash_param_options(CLI::App& command, FlashParamNames& names, const std::string& default_text);

} // namespace romlinkcli
