#pragma once
// The commands that work on files alone: image information, conversion of
// an ELF file, and packing images into a firmware archive.
#include <CLI/CLI.hpp>
#include <functional>

#include "Cli.h"

namespace romlinkcli {

// Returns normally on success; throws romlink::FatalError / ImageError on a
// failed check, UsageError on bad input.
using FileCommand = std::function<void(Output&)>;

void add_image_commands(CLI::App& app, const GlobalOptions& global, FileCommand& chosen);

} // namespace romlinkcli
