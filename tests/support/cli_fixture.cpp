/*
 * Runs the command-line program as a child process for tests, with its key store redirected into a
 * temporary folder that belongs to one test. SetUp makes the folder, the runs and request files of
 * the test share it through dir_, and TearDown deletes it. Passphrases travel on their own
 * descriptor, so standard input stays free.
 */
#include "support/cli_fixture.h"

#include <unistd.h>

#include <chrono>
#include <fstream>

namespace qiv::test {

namespace {

// The variable that names the user's local data folder for the key store.
#ifdef _WIN32
constexpr const char* kDataFolderVariable = "LOCALAPPDATA";
#else
constexpr const char* kDataFolderVariable = "XDG_DATA_HOME";
#endif

}  // namespace

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::filesystem::path freshCliFolder(const std::string& name) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qiv-" + name);
    // Clears what an earlier run under the same name left behind; callers that may overlap must
    // therefore pass different names.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "data");
    return dir;
}

ProcessResult runCli(const std::filesystem::path& folder, const std::vector<std::string>& args,
                     const std::string& passphrases, const std::string& input) {
    ProcessOptions options;
    options.env[kDataFolderVariable] = (folder / "data").string();
    options.extraInputs[3] = passphrases;
    options.input = input;
    return runProcess(cliPath(), args, options);
}

std::string writeFile(const std::filesystem::path& folder, const std::string& name, const std::string& text) {
    const auto path = folder / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

void expectRefused(const ProcessResult& r, const std::string& err) {
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
}

void CliTest::SetUp() {
    // The process id keeps test processes running side by side out of each other's folders.
    dir_ = freshCliFolder(name_ + "-" + std::to_string(::getpid()) + "-" +
                          testing::UnitTest::GetInstance()->current_test_info()->name());
}

void CliTest::TearDown() { std::filesystem::remove_all(dir_); }

void CliTest::createIdentity(const std::string& passphrase, bool verify, std::string& backup) const {
    // Creation gets the passphrase on two lines, verification below on one. The ASSERT macros need
    // a void function, which is why the backup comes back through a parameter.
    const ProcessResult created =
        cli({"identity", "create", "--passphrase-fd", "3"}, passphrase + "\n" + passphrase + "\n");
    ASSERT_EQ(created.exitCode, 0) << created.err;
    backup = created.out.substr(0, created.out.size() - 1);
    if (verify) {
        const ProcessResult verified =
            cli({"identity", "verify-recovery", file("backup.json", backup), "--passphrase-fd", "3"},
                passphrase + "\n");
        ASSERT_EQ(verified.exitCode, 0) << verified.err;
    }
}

}  // namespace qiv::test
