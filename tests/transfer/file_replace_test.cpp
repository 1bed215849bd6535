// Whole-file replacement (FileHandle::replaceWhole), which every save of a
// public file and of the backup file goes through: the old file or the new
// one, never a part, on success, on failure and when the writer is killed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include "transfer/file_handle.h"
#include "transfer/std_file_access.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace qiv {
namespace {

namespace fs = std::filesystem;

class ReplaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        dir_ = fs::temp_directory_path() /
               ("qiv-replace-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(dir_, fs::perms::owner_all, ignored);
        fs::remove_all(dir_, ignored);
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    static void put(const std::string& at, const std::string& text) {
        std::ofstream(at, std::ios::binary | std::ios::trunc) << text;
    }
    static std::string contentOf(const std::string& at) {
        std::ifstream in(at, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static void replace(const std::string& at, const std::string& text, bool ownerOnly = false) {
        FileHandle::replaceWhole(at, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                                 ownerOnly);
    }
    // The names in the folder besides `except`: stray temporary files.
    std::size_t othersThan(const std::string& except) const {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(dir_)) count += entry.path().filename() != except;
        return count;
    }

    fs::path dir_;
};

TEST_F(ReplaceTest, ReplacesOrCreatesWholeAndLeavesNothingBeside) {
    replace(path("new.json"), "created");
    EXPECT_EQ(contentOf(path("new.json")), "created");
    put(path("old.json"), std::string(100000, 'o'));
    replace(path("old.json"), "short");
    EXPECT_EQ(contentOf(path("old.json")), "short");
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) entries += entry.is_regular_file();
    EXPECT_EQ(entries, 2u);
#ifndef _WIN32
    replace(path("secret.json"), "backup", true);
    EXPECT_EQ(fs::status(path("secret.json")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // A link is followed: its target gets the new text, the link stays.
    put(path("target.json"), "old target");
    fs::create_symlink(path("target.json"), path("link.json"));
    replace(path("link.json"), "through the link");
    EXPECT_TRUE(fs::is_symlink(path("link.json")));
    EXPECT_EQ(contentOf(path("target.json")), "through the link");
#endif
}

// Every failure leaves the old file (or nothing) as it was and no file beside it.
TEST_F(ReplaceTest, AFailedReplacementLeavesTheOldFileWhole) {
    fs::create_directory(path("folder.json"));
    EXPECT_THROW(replace(path("folder.json"), "x"), std::system_error);
    EXPECT_TRUE(fs::is_directory(path("folder.json")));
    EXPECT_THROW(replace(path("missing/approval.json"), "x"), std::system_error);
    fs::remove(path("folder.json"));
#ifndef _WIN32
    ASSERT_EQ(::mkfifo(path("pipe.json").c_str(), 0600), 0);
    EXPECT_THROW(replace(path("pipe.json"), "x"), std::system_error);
    EXPECT_TRUE(fs::is_fifo(path("pipe.json")));
    fs::remove(path("pipe.json"));
    if (::geteuid() != 0) {
        // A folder that takes no new name: the file itself is writable, but
        // it is never cut and rewritten in place.
        put(path("approval.json"), "old approval");
        fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_THROW(replace(path("approval.json"), "new approval"), std::system_error);
        fs::permissions(dir_, fs::perms::owner_all);
        EXPECT_EQ(contentOf(path("approval.json")), "old approval");
        EXPECT_EQ(othersThan("approval.json"), 0u);
    }
#endif
}

#ifndef _WIN32
// A writer that replaces the file again and again, killed at a random moment
// each round, through the two ways the programs save (the public-file writer
// of vellum-cli --out and the desktop save, and the primitive itself): the
// file read afterwards is always one of the versions whole.
TEST_F(ReplaceTest, AKilledWriterLeavesTheOldOrTheNewFile) {
    const std::string target = path("approval.json");
    const std::string first = std::string(2 << 20, 'a') + "end of the first version";
    const std::string second = std::string(3 << 20, 'b') + "end of the second version";
    put(target, first);
    std::mt19937 random(std::random_device{}());
    int killedMidWrite = 0;
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) {
                const std::string& text = i % 2 == 0 ? second : first;
                if (round % 2 == 0) {
                    StdFileAccess().writeFile(target, text, [](std::exception_ptr failure) {
                        if (failure) ::_exit(3);
                    });
                } else {
                    replace(target, text);
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 30000));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
        const std::string content = contentOf(target);
        EXPECT_TRUE(content == first || content == second)
            << "round " << round << ": " << content.size() << " bytes";
        // A stray temporary file shows that the kill came during a write.
        for (const auto& entry : fs::directory_iterator(dir_)) {
            if (entry.path().filename() == "approval.json") continue;
            ++killedMidWrite;
            fs::remove(entry.path());
        }
    }
    EXPECT_GT(killedMidWrite, 0) << "no kill came while a file was being written";
}
#endif

}  // namespace
}  // namespace qiv
