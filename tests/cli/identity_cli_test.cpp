// End-to-end tests of `vellum-cli identity` on the real store: a fresh data
// folder per test and the Secret Service of the test session (the test script
// runs the tests in a D-Bus session with an unlocked gnome-keyring).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/identity_access.h"
#include "identity/production_identity.h"
#include "protocol/json.h"
#include "support/cli_fixture.h"

namespace qiv {
namespace {

using test::expectRefused;

const BuildSettings kSettings{"seller", "https://qiv.example",
                              "037b9356239181e646d482b2d056cfe1c6eecbea2e4f8eda5d625a831956c7d3c6",
                              "1.0.0+1"};
const std::string kPass = "a passphrase of the test\n";

std::string sentence(IdentityProblem problem) { return IdentityFailure(problem).screenText() + "\n"; }

class IdentityCli : public test::CliTest {
protected:
    IdentityCli() : CliTest("identity-cli") {}

    // `vellum-cli identity ARGS --passphrase-fd 3` with `passphrases` on descriptor 3.
    test::ProcessResult identity(std::vector<std::string> args, const std::string& passphrases = "") {
        args.insert(args.begin(), "identity");
        args.insert(args.end(), {"--passphrase-fd", "3"});
        return cli(args, passphrases);
    }

    // A new identity in this test's data folder; its backup text.
    std::string created() {
        const test::ProcessResult r = identity({"create"}, kPass + kPass);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }
};

TEST_F(IdentityCli, CreateVerifyAndUseTheIdentity) {
    EXPECT_EQ(identity({"status"}).out, "{\"opened\":true,\"saved\":false}\n");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "data" / "QivMarket"));

    const std::string backup = created();
    ASSERT_FALSE(backup.empty());
    const std::string text = backup.substr(0, backup.size() - 1);
    const json::Value inspected = ProductionIdentity::inspect(text, kSettings);
    EXPECT_EQ(json::compact(inspected), text);
    const std::string publicKey = inspected.find("publicKey")->asString();
    EXPECT_EQ(identity({"status"}).out, "{\"opened\":true,\"saved\":true}\n");
    // A second create says why it is refused.
    expectRefused(identity({"create"}, kPass + kPass), std::string(cli::kIdentityStepFailed) + " " +
                                                           ProductionIdentitySession::kAlreadyExists + "\n");

    EXPECT_EQ(identity({"unlock"}, kPass).out, "{\"verified\":false}\n");
    expectRefused(identity({"unlock"}, "another passphrase here\n"), sentence(IdentityProblem::decrypt));
    expectRefused(identity({"unlock"}, "too short\n"), sentence(IdentityProblem::passphrase));
    expectRefused(identity({"enrollment"}, kPass), std::string(cli::kIdentityStepFailed) + "\n");
    EXPECT_EQ(identity({"public-key"}, kPass).out, publicKey + "\n");

    const test::ProcessResult verified = identity({"verify-recovery", file("backup.json", backup)}, kPass);
    EXPECT_EQ(verified.exitCode, 0) << verified.err;
    EXPECT_EQ(verified.out, "");
    EXPECT_EQ(identity({"unlock"}, kPass).out, "{\"verified\":true}\n");
    const test::ProcessResult enrollment = identity({"enrollment"}, kPass);
    ASSERT_EQ(enrollment.exitCode, 0) << enrollment.err;
    EXPECT_EQ(enrollment.out.find(R"({"schema":"qiv-production-enrollment-v1","chainProfile":{)"), 0u);
    EXPECT_NE(
        enrollment.out.find(R"("origin":"https://qiv.example","role":"seller","publicKey":")" + publicKey +
                            R"(","recoveryVerifiedLocally":true}
)"),
        std::string::npos);
    EXPECT_EQ(identity({"export-backup"}, kPass).out, backup);
}

// Passphrase files saved by Windows editors: a UTF-8 byte order mark stands
// for nothing; UTF-16 text is told apart from a wrong passphrase.
TEST_F(IdentityCli, PassphraseFilesFromWindowsEditors) {
    const std::string bom = "\xEF\xBB\xBF";
    // A mark after the start of the file is part of the passphrase: the
    // repeated line differs.
    expectRefused(identity({"create"}, kPass + bom + kPass), std::string(cli::kIdentityStepFailed) + "\n");
    EXPECT_EQ(identity({"status"}).out, "{\"opened\":true,\"saved\":false}\n");
    const test::ProcessResult made = identity({"create"}, bom + kPass + kPass);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(identity({"unlock"}, kPass).out, "{\"verified\":false}\n");
    EXPECT_EQ(identity({"unlock"}, bom + kPass).out, "{\"verified\":false}\n");

    std::string little = "\xFF\xFE", big = "\xFE\xFF";
    for (const char c : kPass) {
        little += {c, '\0'};
        big += {'\0', c};
    }
    for (const auto& [name, text] : {std::pair{"UTF-16 LE", little}, std::pair{"UTF-16 BE", big}}) {
        SCOPED_TRACE(name);
        const test::ProcessResult r = identity({"unlock"}, text);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err,
                  "The passphrase on descriptor 3 is UTF-16 text: save the passphrase file as UTF-8 without "
                  "BOM.\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(IdentityCli, BackupOfAnotherIdentityIsRefused) {
    created();
    const std::filesystem::path mine = dir_;
    dir_ = mine / "other";
    std::filesystem::create_directories(dir_ / "data");
    const std::string foreign = created();
    dir_ = mine;
    expectRefused(identity({"verify-recovery", file("foreign.json", foreign)}, kPass),
                  std::string(cli::kIdentityStepFailed) + "\n");
    EXPECT_EQ(identity({"unlock"}, kPass).out, "{\"verified\":false}\n");
}

#ifndef _WIN32
// The second data folder lives in a D-Bus session of its own with its own
// keyring, so its records are sealed under another Secret Service key; the
// records of the first folder cannot be read there. (On Windows the records
// are sealed for the user account, which a test cannot change.)
TEST_F(IdentityCli, BackupRestoresInAnotherFolderWithAnotherKey) {
    const std::string backup = created();
    const std::string backupFile = file("backup.json", backup);
    std::filesystem::create_directories(dir_ / "run");
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(dir_ / "copy" / "QivMarket" / "Signer");
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "data" / "QivMarket" / "Signer")) {
        if (entry.path().extension() == ".dpapi") {
            std::filesystem::copy_file(entry.path(),
                                       dir_ / "copy" / "QivMarket" / "Signer" / entry.path().filename());
        }
    }
    const std::string cli = test::cliPath();
    const std::string script =
        "printf 'other-keyring\\n' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1\n"
        "'" +
        cli + "' identity restore '" + backupFile + "' --passphrase-fd 3; echo \"restore $?\"\n" + "'" + cli +
        "' identity unlock --passphrase-fd 3; echo \"unlock $?\"\n" + "XDG_DATA_HOME='" +
        (dir_ / "copy").string() + "' '" + cli + "' identity status; echo \"copy $?\"\n";
    test::ProcessOptions options;
    options.env["XDG_DATA_HOME"] = (dir_ / "other").string();
    options.env["XDG_RUNTIME_DIR"] = (dir_ / "run").string();
    options.extraInputs[3] = kPass + kPass;
    const test::ProcessResult r =
        test::runProcess("/usr/bin/dbus-run-session", {"--", "sh", "-c", script}, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "restore 0\n{\"verified\":true}\nunlock 0\ncopy 1\n") << r.err;
    EXPECT_NE(r.err.find(sentence(IdentityProblem::read)), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir_ / "other" / "QivMarket" / "Signer"));
}
#endif

TEST_F(IdentityCli, UsageErrorsExitWithTwo) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"create"}, kPass},
        {{"unlock"}, ""},
        {{"restore", "backup.json"}, ""},
        {{"restore"}, kPass},
        {{"restore", (dir_ / "missing.json").string()}, kPass},
        {{"status", "extra"}, ""},
        {{"rename"}, ""},
    };
    file("backup.json", "{}");
    for (const auto& [args, passphrases] : cases) {
        SCOPED_TRACE(args[0] + " with " + std::to_string(args.size()) + " words");
        std::vector<std::string> inFolder = args;
        if (inFolder.size() == 2 && inFolder[1] == "backup.json")
            inFolder[1] = (dir_ / "backup.json").string();
        const test::ProcessResult r = identity(inFolder, passphrases);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // A descriptor the program was not given has no lines.
    const test::ProcessResult closed = cli({"identity", "unlock", "--passphrase-fd", "987"});
    EXPECT_EQ(closed.exitCode, 2);
    EXPECT_EQ(closed.err, "Not enough passphrase lines on descriptor 987.\n");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "data" / "QivMarket"));
}

// Without --passphrase-fd the passphrase is typed at the terminal; a program
// that has none says so at once instead of reading standard input. (The
// hidden prompt itself is typed at by scripts/ci-windows.sh on a
// pseudo-terminal.)
TEST_F(IdentityCli, WithoutADescriptorOrATerminalNothingIsAsked) {
#ifdef _WIN32
    // The runner starts programs without a console.
    const test::ProcessResult r = cli({"identity", "create"}, kPass + kPass);
#else
    // A new session has no controlling terminal.
    test::ProcessOptions options;
    options.env["XDG_DATA_HOME"] = (dir_ / "data").string();
    options.input = kPass + kPass;
    const test::ProcessResult r =
        test::runProcess("/usr/bin/setsid", {"-w", test::cliPath(), "identity", "create"}, options);
#endif
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "No terminal for the passphrase; use --passphrase-fd N.\n");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "data" / "QivMarket"));
}

TEST_F(IdentityCli, DifferingPassphrasesCreateNothing) {
    expectRefused(identity({"create"}, kPass + "a different passphrase\n"),
                  std::string(cli::kIdentityStepFailed) + "\n");
    EXPECT_EQ(identity({"status"}).out, "{\"opened\":true,\"saved\":false}\n");
}

}  // namespace
}  // namespace qiv
