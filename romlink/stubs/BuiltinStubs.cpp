#include "romlink/stubs/BuiltinStubs.h"

namespace romlink {
StubProvider builtinStubs() {
    // No family carries an image yet; run_stub reports that clearly.
    return [](const std::string&) -> StubImagePtr { return nullptr; };
}
}  // namespace romlink
