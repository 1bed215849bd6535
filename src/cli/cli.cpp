#include "cli/cli.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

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

namespace {

// At most `bound` bytes of the file. Only a regular file is read: a folder, a
// FIFO or a device is refused before it is opened, never read as an empty or
// endless document.
std::string readFileBounded(const std::string& path, std::size_t bound) {
    std::string text;
    std::exception_ptr failure;
    StdFileAccess().readStream(
        path, bound,
        [&text](ByteView chunk) {
            text.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
            return true;
        },
        [&failure](std::exception_ptr error) { failure = std::move(error); });
    if (failure) throw UsageError("Cannot read " + path + ".");
    return text;
}

// At most `bound` bytes of standard input, read from its descriptor with no
// buffer in between, so that not a byte past `bound` is taken.
std::string readStandardInputBounded(std::size_t bound) {
    std::string text;
    char chunk[StdFileAccess::kChunkBytes];
    while (text.size() < bound) {
        const std::size_t want = std::min(sizeof chunk, bound - text.size());
#ifdef _WIN32
        const int got = ::_read(0, chunk, static_cast<unsigned>(want));
#else
        const ssize_t got = ::read(0, chunk, want);
        if (got < 0 && errno == EINTR) continue;
#endif
        if (got < 0) throw UsageError("Cannot read standard input.");
        if (got == 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
}

}  // namespace

std::string readInput(const std::string& path, std::size_t limit) {
    // One byte past the limit tells a longer input from one of the limit.
    const std::string text =
        !path.empty() && path != "-" ? readFileBounded(path, limit + 1) : readStandardInputBounded(limit + 1);
    if (text.size() > limit) throw Refusal("The input is larger than " + std::to_string(limit) + " bytes.");
    return text;
}

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace qiv::cli
