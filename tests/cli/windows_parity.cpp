// The Windows vellum-cli.exe under Wine against the Linux vellum-cli of the
// same commit, byte for byte: build-info, identity create and unlock, the
// canonical text and digest of a document, and the contract review and
// approval of a simulator request. Run by scripts/ci-windows.sh inside a
// D-Bus session with an unlocked keyring (the Linux store) and a fresh
// WINEPREFIX (the Windows store); not a CTest test, since it needs both
// builds.
//
//   QIV_WINE         the wine64 program
//   QIV_WINDOWS_CLI  vellum-cli.exe of the Windows build
//
// Passphrases go to both programs on standard input (--passphrase-fd 0),
// which Wine hands to the Windows program as its C runtime descriptor 0.
// Identities are random, so "the same output" for `identity create` means:
// the backup the Windows build printed is, byte for byte, what the Linux
// build exports after restoring it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "identity/production_identity.h"
#include "protocol/json.h"
#include "support/cli_fixture.h"
#include "support/order_simulator.h"

namespace qiv {
namespace {

using sim::at;

const std::string kPassphrase = "a passphrase of the parity run";
const std::string kTwice = kPassphrase + "\n" + kPassphrase + "\n";

std::string required(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// "Z:\\..." for a path of the Unix side, as Wine names it.
std::string winePath(const std::filesystem::path& path) {
    std::string text = "Z:" + path.string();
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    return text;
}

class WindowsParity : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(wine_.empty()) << "QIV_WINE is not set";
        ASSERT_FALSE(windowsCli_.empty()) << "QIV_WINDOWS_CLI is not set";
        dir_ = test::freshCliFolder("windows-parity");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // vellum-cli of the Linux build with folder/data as its data folder.
    test::ProcessResult runLinux(const std::string& folder, const std::vector<std::string>& args,
                                 const std::string& input = "") const {
        test::ProcessOptions options;
        options.env["XDG_DATA_HOME"] = (dir_ / folder / "data").string();
        options.input = input;
        std::filesystem::create_directories(dir_ / folder / "data");
        return test::runProcess(test::cliPath(), args, options);
    }
    // vellum-cli.exe under Wine, with the Wine prefix's own data folder.
    test::ProcessResult runWindows(std::vector<std::string> args, const std::string& input = "") const {
        args.insert(args.begin(), windowsCli_);
        test::ProcessOptions options;
        options.input = input;
        return test::runProcess(wine_, args, options);
    }
    std::filesystem::path file(const std::string& name, const std::string& text) const {
        return test::writeFile(dir_, name, text);
    }

    // Both ran and gave the same exit code and the same bytes on both streams.
    static void expectSame(const test::ProcessResult& onLinux, const test::ProcessResult& onWindows,
                           int exitCode = 0) {
        EXPECT_EQ(onLinux.exitCode, exitCode) << onLinux.err;
        EXPECT_EQ(onWindows.exitCode, exitCode) << onWindows.err;
        EXPECT_EQ(onWindows.out, onLinux.out);
        EXPECT_EQ(onWindows.err, onLinux.err);
        EXPECT_EQ(onWindows.out.find('\r'), std::string::npos);
    }

    std::string wine_ = required("QIV_WINE");
    std::string windowsCli_ = required("QIV_WINDOWS_CLI");
    std::filesystem::path dir_;
};

TEST_F(WindowsParity, TheWindowsBuildAnswersWithTheLinuxBuildsBytes) {
    // Build settings.
    expectSame(runLinux("info", {"build-info"}), runWindows({"build-info"}));

    // A new identity on each side; unlocked before its recovery is verified.
    const test::ProcessResult created = runWindows({"identity", "create", "--passphrase-fd", "0"}, kTwice);
    ASSERT_EQ(created.exitCode, 0) << created.err;
    ASSERT_EQ(runLinux("own", {"identity", "create", "--passphrase-fd", "0"}, kTwice).exitCode, 0);
    expectSame(runLinux("own", {"identity", "unlock", "--passphrase-fd", "0"}, kPassphrase + "\n"),
               runWindows({"identity", "unlock", "--passphrase-fd", "0"}, kPassphrase + "\n"));

    // The Windows identity restored on Linux exports the very bytes the
    // Windows build printed at its creation.
    const std::string backup = created.out.substr(0, created.out.size() - 1);
    const std::filesystem::path backupFile = file("backup.json", backup);
    ASSERT_EQ(runLinux("same", {"identity", "restore", backupFile.string(), "--passphrase-fd", "0"},
                       kPassphrase + "\n")
                  .exitCode,
              0);
    EXPECT_EQ(runLinux("same", {"identity", "export-backup", "--passphrase-fd", "0"}, kPassphrase + "\n").out,
              created.out);
    const test::ProcessResult verified = runWindows(
        {"identity", "verify-recovery", winePath(backupFile), "--passphrase-fd", "0"}, kPassphrase + "\n");
    ASSERT_EQ(verified.exitCode, 0) << verified.err;
    for (const char* step : {"unlock", "public-key", "export-backup", "status"}) {
        SCOPED_TRACE(step);
        expectSame(runLinux("same", {"identity", step, "--passphrase-fd", "0"}, kPassphrase + "\n"),
                   runWindows({"identity", step, "--passphrase-fd", "0"}, kPassphrase + "\n"));
    }

    // A contract request of the simulator naming that identity as the seller.
    std::string passphrase = kPassphrase;
    const ProductionIdentity identity =
        ProductionIdentity::restore(backup, SecretBytes::takeString(passphrase), sim::testSettings("seller"));
    sim::OrderSimulator simulator(test::nowMs());
    simulator.setParty("seller", identity.privateKey());
    const std::string request = sim::text(simulator.contractRequest("seller"));
    const std::filesystem::path requestFile = file("contract.json", request);
    const std::string hash = at(simulator.contract(), "contractHash").asString();

    for (const char* tool : {"canonical", "digest"}) {
        SCOPED_TRACE(tool);
        expectSame(runLinux("same", {tool, requestFile.string()}), runWindows({tool, winePath(requestFile)}));
        expectSame(runLinux("same", {tool}, request), runWindows({tool}, request));
    }
    const auto contract = [&](bool onWindows, const std::string& step, const std::string& contractHash) {
        std::vector<std::string> args = {
            "contract",        step,
            "--request",       onWindows ? winePath(requestFile) : requestFile.string(),
            "--contract-hash", contractHash,
            "--passphrase-fd", "0"};
        if (step == "approve") args.push_back("--confirm");
        return onWindows ? runWindows(args, kPassphrase + "\n") : runLinux("same", args, kPassphrase + "\n");
    };
    // A review names the minutes left before the request expires, which may
    // tick between two runs: the Windows answer must equal the Linux answer
    // given just before it or the one given just after it.
    for (const char* step : {"review", "approve"}) {
        for (const auto& [contractHash, exitCode] : {std::pair{hash, 0}, std::pair{hash + " ", 1}}) {
            SCOPED_TRACE(std::string(step) + " with exit code " + std::to_string(exitCode));
            const test::ProcessResult before = contract(false, step, contractHash);
            const test::ProcessResult onWindows = contract(true, step, contractHash);
            const test::ProcessResult after = contract(false, step, contractHash);
            expectSame(onWindows.out == before.out ? before : after, onWindows, exitCode);
        }
    }
}

}  // namespace
}  // namespace qiv
