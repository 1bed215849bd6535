// vellum-cli: the headless companion of the signer.
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/console.h"
#include "identity/dll_search.h"
#include "identity/process_hardening.h"
#include "protocol/errors.h"
#include "qiv_build_config.h"

namespace {

// Shown for a bare call and for help without a command; the list comes from the registered
// commands, so a new one appears here without a change.
void printOverview(std::ostream& out) {
    out << "Usage: vellum-cli COMMAND [ARGUMENTS] [--verbose]\n\n"
        << "Headless companion of the QIV signer (" << QIV_BUILD_ROLE << " build).\n\n"
        << "Commands:\n";
    for (const auto& [name, command] : qiv::cli::commands()) {
        out << "  " << name;
        // Fills the name up to 16 columns: "identity" has 8 characters and gets 8 blanks,
        // "address-script" has 14 and gets 2. A name of 16 or more would run into its summary.
        for (std::size_t i = name.size(); i < 16; ++i) out << ' ';
        out << command.summary << "\n";
    }
    out << "\nRun 'vellum-cli COMMAND --help' for the details of a command.\n";
}

}  // namespace

int main(int argc, char** argv) {
    qiv::restrictDllSearch();  // first: no DLL from the current folder or PATH
    qiv::hardenProcess();  // before any secret exists: no core dump, no secret in a crash report
    qiv::cli::console::useBinaryStreams();
    std::vector<std::string> words;
    try {
        words = qiv::cli::console::commandWords(argc, argv);
    } catch (const qiv::cli::UsageError& e) {
        std::cerr << e.what() << "\n";
        return qiv::cli::kUsage;
    }
    if (words.empty() || words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
        printOverview(std::cout);
        return words.empty() ? qiv::cli::kUsage : qiv::cli::kOk;
    }
    const auto& all = qiv::cli::commands();
    const auto found = all.find(words[0]);
    if (found == all.end()) {
        std::cerr << "Unknown command '" << words[0] << "'; see 'vellum-cli --help'.\n";
        return qiv::cli::kUsage;
    }
    const qiv::cli::Command& command = found->second;
    words.erase(words.begin());

    bool verbose = false;
    bool help = false;
    std::vector<std::string> rest;
    for (const auto& word : words) {
        if (word == "--verbose") {
            verbose = true;
        } else if (word == "--help" || word == "-h") {
            help = true;
        } else {
            rest.push_back(word);
        }
    }
    if (help) {
        std::cout << command.help;
        if (command.help.empty() || command.help.back() != '\n') std::cout << '\n';
        return qiv::cli::kOk;
    }

    // Results are collected first, so a command that fails half-way leaves
    // nothing on standard output.
    std::ostringstream out;
    qiv::cli::Context context{
        qiv::BuildSettings{QIV_BUILD_ROLE, QIV_MARKET_ORIGIN, QIV_MARKET_KEY, QIV_VERSION, QIV_SOURCE_COMMIT}, rest, out,
        std::cerr, verbose};
    int code = qiv::cli::kOk;
    try {
        code = command.run(context);
    } catch (const qiv::cli::UsageError& e) {
        std::cerr << e.what() << "\n";
        return qiv::cli::kUsage;
    } catch (const qiv::cli::Refusal& e) {
        std::cerr << e.what();
        if (verbose && !e.detail().empty()) std::cerr << " (" << e.detail() << ")";
        std::cerr << "\n";
        if (!e.cause().empty()) std::cerr << e.cause() << "\n";
        return qiv::cli::kRefused;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return qiv::cli::kRefused;
    }
    if (code == qiv::cli::kOk) std::cout << out.str() << std::flush;
    return code;
}
