// The command framework of vellum-cli.
//
// Conventions for every command: options in any order after the command
// words; every result on standard output ends with one line feed; refusals
// and errors go to standard error as one line, with nothing on standard
// output; exit 0 on success, 1 when the input was read and refused (malformed
// JSON included), 2 for usage errors and files that cannot be read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/build_settings.h"

namespace qiv::cli {

inline constexpr int kOk = 0;
inline constexpr int kRefused = 1;
inline constexpr int kUsage = 2;

// Thrown by commands for a usage error or an unreadable file (exit 2).
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

// Thrown by commands for a refusal (exit 1): `sentence` is the fixed sentence
// of the step; `detail` is the internal message, printed only with --verbose;
// `cause`, when not empty, is a line of its own after the sentence that says
// which case this is.
class Refusal : public std::runtime_error {
public:
    Refusal(const std::string& sentence, std::string detail = {}, std::string cause = {})
        : std::runtime_error(sentence), detail_(std::move(detail)), cause_(std::move(cause)) {}
    const std::string& detail() const { return detail_; }
    const std::string& cause() const { return cause_; }

private:
    std::string detail_;
    std::string cause_;
};

// Arguments after the command words: "--name value" options (repeatable),
// "--flag" switches and positional words, in any order.
class Arguments {
public:
    // `valued` names the options that take a value; every other "--x" is a flag.
    Arguments(const std::vector<std::string>& words, const std::vector<std::string>& valued,
              const std::vector<std::string>& flags);
    std::optional<std::string> option(const std::string& name) const;  // last occurrence
    std::string required(const std::string& name) const;               // UsageError if absent
    std::vector<std::string> all(const std::string& name) const;
    bool flag(const std::string& name) const;
    const std::vector<std::string>& positional() const { return positional_; }

private:
    std::map<std::string, std::vector<std::string>> options_;
    std::vector<std::string> flags_;
    std::vector<std::string> positional_;
};

struct Context {
    BuildSettings settings;
    std::vector<std::string> words;  // everything after the command name
    std::ostream& out;
    std::ostream& err;
    bool verbose = false;
};

struct Command {
    std::string name;     // first command word, e.g. "canonical", "identity"
    std::string summary;  // one line for the overview
    std::string help;     // full text for `vellum-cli NAME --help`
    std::function<int(Context&)> run;
};

// Registers a command; used through a static object in each command file.
struct Registration {
    explicit Registration(Command command);
};

const std::map<std::string, Command>& commands();

// The input of a command: the file at `path`, or standard input for "" / "-",
// read up to one byte past `limit` and no further: a longer input is refused
// (Refusal "The input is larger than N bytes.") before the rest is read.
// UsageError "Cannot read FILE." when the file cannot be read.
std::string readInput(const std::string& path, std::size_t limit);

// The most UTF-8 bytes a text of `units` UTF-16 code units can take (three
// per unit; a pair of units takes four bytes).
constexpr std::size_t utf8BytesOf(std::size_t units) { return 3 * units; }

// Inputs of the integration tools (canonical, digest, order-keys).
inline constexpr std::size_t kToolInputLimit = 1 << 20;

// The current time in whole milliseconds since 1970-01-01 UTC, read when called.
std::int64_t nowMs();

}  // namespace qiv::cli
