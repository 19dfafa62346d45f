#pragma once
// The build record, generated at build time.
struct BuildRecord {
    const char* commit;     // seven lower-case hex digits
    const char* builddate;  // YYYYMMDD
};

// nullptr when the build carries no record (built outside a git checkout).
const BuildRecord* buildRecord();
