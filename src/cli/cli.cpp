/*
 * Holds the table of commands, sorts the words that follow a command and supplies file, input and
 * clock helpers. Static Registration objects fill the table during start-up, and commands() then
 * hands it out read-only. Arguments does its sorting once, in the constructor, which throws
 * UsageError on bad words; the accessors only look up what was stored.
 */
#include "cli/cli.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <iterator>

#include "transfer/std_file_access.h"

namespace qiv::cli {

namespace {
// A function-local static is built on the first call, so Registration objects in other files can
// use the map whatever order static initialization takes.
std::map<std::string, Command>& registry() {
    static std::map<std::string, Command> instance;
    return instance;
}
}  // namespace

Registration::Registration(Command command) {
    const std::string name = command.name;
    // emplace keeps an existing entry, so a second command with the same name is dropped without
    // an error.
    registry().emplace(name, std::move(command));
}

const std::map<std::string, Command>& commands() { return registry(); }

Arguments::Arguments(const std::vector<std::string>& words, const std::vector<std::string>& valued,
                     const std::vector<std::string>& flags) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // A lone "--" is too short to be an option, and "-" or "-x" lacks the prefix, so these
        // become positional words.
        if (word.size() > 2 && word.rfind("--", 0) == 0) {
            const std::string name = word.substr(2);
            if (std::find(valued.begin(), valued.end(), name) != valued.end()) {
                if (i + 1 >= words.size()) throw UsageError("Option --" + name + " needs a value.");
                // The next word is taken whatever it looks like: "--request --confirm" stores
                // "--confirm" as the value and sets no flag.
                options_[name].push_back(words[++i]);
            } else if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
                flags_.push_back(name);
            } else {
                throw UsageError("Unknown option --" + name + ".");
            }
        } else {
            positional_.push_back(word);
        }
    }
}

std::optional<std::string> Arguments::option(const std::string& name) const {
    const auto found = options_.find(name);
    if (found == options_.end() || found->second.empty()) return std::nullopt;
    return found->second.back();
}

std::string Arguments::required(const std::string& name) const {
    auto value = option(name);
    if (!value) throw UsageError("Missing option --" + name + ".");
    return *value;
}

std::vector<std::string> Arguments::all(const std::string& name) const {
    const auto found = options_.find(name);
    return found == options_.end() ? std::vector<std::string>{} : found->second;
}

bool Arguments::flag(const std::string& name) const {
    return std::find(flags_.begin(), flags_.end(), name) != flags_.end();
}

std::string readFile(const std::string& path) {
    // Only a regular file is read: a folder, a FIFO or a device is refused
    // before it is opened, never read as an empty or endless document.
    try {
        return StdFileAccess::readAll(path);
    } catch (const std::exception&) {
        throw UsageError("Cannot read " + path + ".");
    }
}

std::string readInput(const std::string& path) {
    if (!path.empty() && path != "-") return readFile(path);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    if (std::cin.bad()) throw UsageError("Cannot read standard input.");
    return text;
}

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace qiv::cli
