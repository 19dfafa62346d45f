#pragma once
#include "romlink/StubImage.h"

namespace romlink {
// The stub images this build carries, by chip family.
StubProvider builtinStubs();
} // namespace romlink
