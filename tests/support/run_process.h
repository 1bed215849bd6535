// Runs a program of the build as a child process, for end-to-end tests of
// the command-line tools.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qiv::test {

struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::string input;                          // written to standard input
    std::map<std::string, std::string> env;     // added to (or replacing in) the environment
    std::map<int, std::string> extraInputs;     // descriptor -> text, e.g. {3, "pass\npass\n"}
};

// Runs `program` with `args` and waits for it. Never throws for a failing
// program; throws std::runtime_error when it cannot be started.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

// The path of vellum-cli in this build.
std::string cliPath();

}  // namespace qiv::test
