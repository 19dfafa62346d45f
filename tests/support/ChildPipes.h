#pragma once
// Starts a program with its standard input and output on pipes, for tests
// that talk to a peer running as its own process.
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace testsupport {

struct ChildPipes {
    pid_t pid = -1;
    int toChild = -1;   // the child's standard input
    int fromChild = -1; // the child's standard output
};

// Runs argv[0] (a path, or a name looked up on PATH). On failure pid stays -1.
inline ChildPipes startWithPipes(const std::vector<std::string>& argv) {
    ChildPipes child;
    int in[2], out[2];
    if (argv.empty() || pipe(in) != 0)
        return child;
    if (pipe(out) != 0) {
        close(in[0]);
        close(in[1]);
        return child;
    }
    child.pid = fork();
    if (child.pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    child.toChild = in[1];
    child.fromChild = out[0];
    return child;
}

} // namespace testsupport
