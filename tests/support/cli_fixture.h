// End-to-end runs of vellum-cli on the real store: a data folder of the
// test's own as XDG_DATA_HOME (the Secret Service is the test session's; on
// Windows LOCALAPPDATA, with the user's DPAPI),
// passphrases on descriptor 3, request files written into the folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_process.h"

namespace qiv::test {

// The current time in whole milliseconds since 1970-01-01 UTC.
std::int64_t nowMs();

// "<temp>/qiv-<name>", emptied, with an empty "data" subfolder.
std::filesystem::path freshCliFolder(const std::string& name);

// vellum-cli ARGS with folder/data as the data folder, `passphrases` on
// descriptor 3 and `input` on standard input.
ProcessResult runCli(const std::filesystem::path& folder, const std::vector<std::string>& args,
                     const std::string& passphrases = "", const std::string& input = "");

// Writes `text` exactly to folder/name; the file's path.
std::string writeFile(const std::filesystem::path& folder, const std::string& name, const std::string& text);

// A refusal: exit 1, nothing on standard output, exactly `err` on standard error.
void expectRefused(const ProcessResult& r, const std::string& err);

// A fresh data folder for each test, "<temp>/qiv-<name>-<pid>-<test name>",
// removed after the test.
class CliTest : public testing::Test {
protected:
    explicit CliTest(std::string name) : name_(std::move(name)) {}
    void SetUp() override;
    void TearDown() override;

    ProcessResult cli(const std::vector<std::string>& args, const std::string& passphrases = "") const {
        return runCli(dir_, args, passphrases);
    }
    std::string file(const std::string& name, const std::string& text) const {
        return writeFile(dir_, name, text);
    }

    // Creates an identity in this test's store with `vellum-cli identity
    // create` under `passphrase` and, when `verify`, verifies its recovery
    // with the backup; `backup` receives the backup text without its line end.
    void createIdentity(const std::string& passphrase, bool verify, std::string& backup) const;

    std::filesystem::path dir_;

private:
    std::string name_;
};

}  // namespace qiv::test
