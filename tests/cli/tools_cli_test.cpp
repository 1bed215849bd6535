// End-to-end tests of the integration tools of vellum-cli.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "cli/cli.h"
#include "protocol/crypto.h"
#include "protocol/encoding.h"
#include "protocol/json.h"
#include "protocol/production_order_keys.h"
#include "special_paths.h"
#include "support/run_process.h"

namespace qiv {
namespace {

using test::runProcess;

// Starts the program once per command line and checks its exit code and both output streams: 0 for
// success, 1 for content that is refused, 2 for wrong usage or a file that cannot be read. Each
// test works in its own folder, made in SetUp and removed in TearDown, and hands over documents
// through file() or as standard input through cli(). Expected results are either fixed text or
// come from the protocol library called in this process. No command here is given a passphrase.
class ToolsCli : public ::testing::Test {
protected:
    // The process id and the test name together make the folder name, so test processes running at
    // the same time do not write into each other's files.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("qiv-tools-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    // googletest calls this after a failed ASSERT in the test body too, so the folder does not
    // stay behind.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Binary mode keeps the bytes exactly as given, which the digests depend on. The stream is a
    // temporary and closes at the end of its statement, so the content is complete before a
    // command opens the path.
    std::string file(const std::string& name, const std::string& text) {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    // The input becomes the standard input of the program, which the commands read when they get
    // no FILE argument or "-".
    test::ProcessResult cli(const std::vector<std::string>& args, const std::string& input = {}) {
        test::ProcessOptions options;
        options.input = input;
        return runProcess(test::cliPath(), args, options);
    }

    // A refusal: exit 1, one line on standard error, nothing on standard output.
    void expectRefused(const test::ProcessResult& r, const std::string& what) {
        EXPECT_EQ(r.exitCode, 1) << what << ": " << r.err;
        EXPECT_EQ(r.out, "") << what;
        // This has to stop the function. For an empty text, size() - 1 wraps round to the value of
        // npos, which is also what find returns, so the next check would pass.
        ASSERT_FALSE(r.err.empty()) << what;
        // The first newline must be the last character. "abc\n" gives 3 and 3; two lines such as
        // "a\nb\n" give 1 and 3 and fail, and so does a text without a final newline.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << what;
    }

    std::filesystem::path dir_;
};

TEST_F(ToolsCli, BuildInfo) {
    const auto r = cli({"build-info"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(
        r.out,
        "{\"role\":\"seller\",\"origin\":\"https://qiv.example\",\"marketKey\":"
        "\"037b9356239181e646d482b2d056cfe1c6eecbea2e4f8eda5d625a831956c7d3c6\",\"version\":\"1.0.0+1\","
        "\"commit\":\"not recorded (built outside scripts/release.sh)\"}\n");
    EXPECT_EQ(cli({"build-info", "extra"}).exitCode, 2);
}

TEST_F(ToolsCli, CanonicalAndDigest) {
    const std::string text = "{\"b\":1, \"a\":{\"d\":[{\"z\":1,\"y\":2}],\"c\":null}}";
    // Keys are sorted at every depth and white space is dropped: "a" moves before "b", "c" before
    // "d", and "y" before "z" inside the array.
    const std::string canonical = "{\"a\":{\"c\":null,\"d\":[{\"y\":2,\"z\":1}]},\"b\":1}";
    const std::string path = file("doc.json", text);
    EXPECT_EQ(cli({"canonical", path}).out, canonical + "\n");
    EXPECT_EQ(cli({"canonical"}, text).out, canonical + "\n");
    const auto digest = cli({"digest", path});
    EXPECT_EQ(digest.exitCode, 0);
    // The hash covers the canonical text without the newline that the canonical command prints, so
    // hashing that command's output as it stands gives a different value.
    EXPECT_EQ(digest.out, hexEncode(crypto::sha256(toBytes(canonical))) + "\n");
    EXPECT_EQ(cli({"digest"}, text).out, digest.out);

    expectRefused(cli({"canonical"}, "{\"a\":1,\"a\":2}"), "duplicate key");
    expectRefused(cli({"digest"}, "[1,2"), "truncated");
    // The program has to end with exit code 1 and one line even here. A parser that called itself
    // once per bracket without a limit could run out of stack.
    expectRefused(cli({"digest"}, std::string(100000, '[')), "deep nesting");
    // The byte 0xff cannot occur anywhere in UTF-8.
    expectRefused(cli({"canonical"}, "\"\xff\""), "invalid UTF-8");
    // A missing file gives 2 where bad content gives 1, so a script can tell the two apart.
    const auto missing = cli({"digest", (dir_ / "absent.json").string()});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(cli({"digest", dir_.string()}).exitCode, 2) << "a folder is not a readable file";
    EXPECT_EQ(cli({"digest", path, path}).exitCode, 2);
    EXPECT_EQ(cli({"digest", "--bogus", path}).exitCode, 2);
}

// The SHA-256 of the seed serves as the private key. The same seed gives the same public key each
// time, which lets a test name the contract's buyer again as keyHex("b").
std::string keyHex(const std::string& seed) {
    const crypto::Hash32 h = crypto::sha256(toBytes(seed));
    return hexEncode(crypto::publicKeyOf(SecretBytes(h.data(), h.size())));
}

// Holds the members that order-keys is run on below. Tests copy the result and spoil one key at a
// time.
json::Value contract() {
    return json::Value(json::Object{
        {"chainProfile", json::Value(json::Object{{"network", "bitcoin"}})},
        {"origin", "https://qiv.example"},
        {"revision", 1},
        {"preflight", json::Value(json::Object{{"orderId", "o-7"}, {"preflightHash", std::string(64, 'e')}})},
        {"keys",
         json::Value(json::Object{{"buyer", keyHex("b")}, {"seller", keyHex("s")}, {"market", keyHex("m")}})},
    });
}

// A FILE that is not a regular file is refused before it is opened: a FIFO
// without a writer would block the reader, a device would never end.
TEST_F(ToolsCli, FileArgumentsMustBeRegularFiles) {
    for (const auto& [what, path] : test::nonRegularFiles(dir_)) {
        SCOPED_TRACE(what);
        // Two commands take the path as a plain argument and one as an option; all three must give
        // the same exit code and message.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"digest", path},
              {"canonical", path},
              {"contract", "review", "--request", path, "--contract-hash", std::string(64, 'a')}}) {
            const auto r = cli(args);
            EXPECT_EQ(r.exitCode, 2) << args[0];
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "Cannot read " + path + ".\n");
        }
    }
    EXPECT_EQ(cli({"digest", "-"}, "[1]").out, cli({"digest"}, "[1]").out) << "- stays standard input";
}

// Inputs are read to one byte past the command's limit and no further: an
// input of the limit is taken, a longer one refused, from a file and from
// standard input alike.
TEST_F(ToolsCli, InputsAreBoundedAtTheLimit) {
    const std::size_t limit = cli::kToolInputLimit;
    const std::string fits = "\"" + std::string(limit - 2, 'a') + "\"";
    const std::string over = fits + " ";
    const std::string refusal = "The input is larger than " + std::to_string(limit) + " bytes.\n";
    EXPECT_EQ(cli({"digest", file("fits.json", fits)}).exitCode, 0);
    EXPECT_EQ(cli({"digest"}, fits).exitCode, 0);
    for (const auto& r : {cli({"digest", file("over.json", over)}), cli({"digest"}, over)}) {
        expectRefused(r, "one byte over");
        EXPECT_EQ(r.err, refusal);
    }
}

#ifndef _WIN32
// What a run of vellum-cli cost: its exit code and its peak resident memory.
struct Usage {
    int exitCode = -1;
    long peakKiB = 0;
};

// Runs vellum-cli with `input` as standard input and standard output and
// error discarded; waits with wait4 for its resource use.
Usage runMeasured(const std::vector<std::string>& args, int input) {
    std::vector<std::string> words{test::cliPath()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(input, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss};
}

// A 512 MiB input, as a file and through a pipe, is refused after at most
// the limit was read: the program's peak memory stays far below the input's
// size, and the pipe's writer got rid of no more than the limit and what the
// pipe holds.
TEST_F(ToolsCli, A512MiBInputIsRefusedAfterReadingAtMostTheLimit) {
    constexpr off_t kHuge = off_t{512} << 20;
    constexpr long kPeakKiB = 64 << 10;  // 64 MiB, an eighth of the input
    const std::string huge = (dir_ / "huge.json").string();
    {
        const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, kHuge), 0);  // sparse: no disk space used
        ::close(fd);
    }
    const int null = ::open("/dev/null", O_RDONLY);
    const Usage fromFile = runMeasured({"digest", huge}, null);
    ::close(null);
    EXPECT_EQ(fromFile.exitCode, 1);
    EXPECT_LT(fromFile.peakKiB, kPeakKiB);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const long pipeBytes = ::fcntl(fds[1], F_GETPIPE_SZ);
    ASSERT_GT(pipeBytes, 0);
    std::size_t written = 0;
    std::thread writer([&] {
        ::signal(SIGPIPE, SIG_IGN);
        const std::string chunk(1 << 16, '[');
        while (written < static_cast<std::size_t>(kHuge)) {
            const ssize_t n = ::write(fds[1], chunk.data(), chunk.size());
            if (n <= 0) break;  // EPIPE: the reader is gone
            written += static_cast<std::size_t>(n);
        }
        ::close(fds[1]);
    });
    const Usage fromPipe = runMeasured({"digest"}, fds[0]);
    ::close(fds[0]);
    writer.join();
    EXPECT_EQ(fromPipe.exitCode, 1);
    EXPECT_LT(fromPipe.peakKiB, kPeakKiB);
    EXPECT_LE(written, cli::kToolInputLimit + 1 + static_cast<std::size_t>(pipeBytes));
    std::printf(
        "512 MiB input: peak %ld KiB from the file, %ld KiB from the pipe; %zu bytes taken from the pipe\n",
        fromFile.peakKiB, fromPipe.peakKiB, written);
}
#endif

// Every word reaches the program as it was given, whatever the platform's
// command line rules: the unknown command is echoed back.
TEST_F(ToolsCli, ArgumentsArriveUnchanged) {
    // Quotes, and backslashes before a quote or at the end of a word, are where Windows quoting
    // rules go wrong: in "end\" the backslash could swallow the closing quote. The empty word must
    // arrive as an argument and not vanish.
    std::vector<std::string> words = {"",      "two words",     "tab\there", "quote\"inside",    "\"",
                                      "end\\", "back\\\"slash", "a\\\\b",    "\\\\server\\share"};
    // The space makes quoting necessary for the non-ASCII names as well.
    for (const std::string& name : test::kScriptFolderNames) words.push_back(name + " " + name);
    for (const std::string& word : words) {
        SCOPED_TRACE(word);
        const auto r = cli({word});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, "Unknown command '" + word + "'; see 'vellum-cli --help'.\n");
    }
}

// Files in folders named in any script are read under their own names.
TEST_F(ToolsCli, FilesInFoldersNamedInAnyScript) {
    const std::string text = "{\"b\":1,\"a\":2}";
    const std::string digest = cli({"digest"}, text).out;
    // Without this, an empty reference would equal the empty output of a failed command.
    ASSERT_FALSE(digest.empty());
    for (const std::string& name : test::kScriptFolderNames) {
        SCOPED_TRACE(name);
        const std::filesystem::path folder = dir_ / test::fromUtf8(name);
        std::filesystem::create_directories(folder);
        const std::filesystem::path path = folder / test::fromUtf8(name + ".json");
        std::ofstream(path, std::ios::binary) << text;
        const auto r = cli({"digest", test::utf8(path)});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, digest);
    }
}

TEST_F(ToolsCli, OrderKeys) {
    const json::Value c = contract();
    const auto r = cli({"order-keys", file("contract.json", json::compact(c))});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(r.out.back(), '\n');
    const json::Value out = json::parse(r.out);
    // Fatal, because the next lines index four members.
    ASSERT_EQ(out.asObject().size(), 4u);
    EXPECT_EQ(out.asObject()[0].key, u"orderKeys");
    EXPECT_EQ(out.asObject()[1].key, u"witnessScript");
    EXPECT_EQ(out.asObject()[2].key, u"scriptPubKey");
    EXPECT_EQ(out.asObject()[3].key, u"payoutScripts");
    EXPECT_EQ(*out.find("orderKeys"), ProductionOrderKeys::derive(c));
    // Counted in hex digits: one opcode is 2, each of the three keys is a length byte and 33 key
    // bytes, so 34 bytes or 68 digits, and two closing opcodes are 4. That makes 210 digits, or
    // 105 bytes.
    EXPECT_EQ(out.find("witnessScript")->asString().size(), 2u + 3 * 68 + 4);
    // Version 0 and a 32-byte program, as for a script hash; the "0014" below is version 0 with a
    // 20-byte key hash.
    EXPECT_EQ(out.find("scriptPubKey")->asString().substr(0, 4), "0020");
    EXPECT_EQ(out.find("payoutScripts")->find("seller")->asString().substr(0, 4), "0014");

    // A contract request gives the result of its contract.
    const json::Value request(json::Object{{"schema", "x"}, {"contract", c}});
    EXPECT_EQ(cli({"order-keys"}, json::compact(request)).out, r.out);

    json::Value upper = c;
    std::string key = keyHex("b");
    for (char& ch : key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    upper.find("keys")->set("buyer", key);
    expectRefused(cli({"order-keys"}, json::compact(upper)), "upper-case key");
    json::Value duplicate = c;
    // The market gets the buyer's key, so two roles share one key.
    duplicate.find("keys")->set("market", keyHex("b"));
    expectRefused(cli({"order-keys"}, json::compact(duplicate)), "duplicate key");
    json::Value offCurve = c;
    // The prefix and length are right, but the x coordinate is larger than the field prime of
    // secp256k1, so only the check against the curve can refuse it.
    offCurve.find("keys")->set("seller", "02" + std::string(64, 'f'));
    expectRefused(cli({"order-keys"}, json::compact(offCurve)), "not on the curve");
    expectRefused(cli({"order-keys"}, "[1]"), "not a contract");
}

TEST_F(ToolsCli, Sighash) {
    const std::string tx =
        "0100000002fff7f7881a8099afa6940d42d1e7f6362bec38171ea3edf433541db4e4ad969f0000000000eeffffffef51e1b8"
        "04cc89d182d279655c3aa89e815b1b309fe287d9b2b55d57b90ec68a0100000000ffffffff02202cb206000000001976a914"
        "8280b37df378db99f66f85c95a783a76ac7a6d5988ac9093510d000000001976a9143bde42dbee7e4dbe6a21b2d50ce2f016"
        "7faa815988ac11000000";
    // The transaction has two inputs, so --amount and --prevout-script come twice, in input order.
    // The index counts from zero: 1 is the second input, whose script code holds the same 20-byte
    // hash as the second prevout script.
    const std::vector<std::string> args = {
        "sighash",
        "--index",
        "1",
        "--tx",
        tx,
        "--script-code",
        "76a9141d0f172a0ecb48aee1be1f2687d2963ae33f71a188ac",
        "--amount",
        "625000000",
        "--prevout-script",
        "2103c9f4836b9a4f77fc0d81f7bcb01b7f1b35916864b9476c241ce9fc198bd25432ac",
        "--amount",
        "600000000",
        "--prevout-script",
        "00141d0f172a0ecb48aee1be1f2687d2963ae33f71a1"};
    const auto r = cli(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "e941bb8ba832a9d3f203cbb7b1c532a40ba4d0f95f80205df31da35a22405d25\n");

    // Positions count the command itself as 0, so without(1, 2) drops "--index" with its value and
    // without(13, 2) drops the last "--prevout-script" with its value. Inserting a word into args
    // shifts these and the fixed positions below.
    auto without = [&](std::size_t from, std::size_t count) {
        std::vector<std::string> a = args;
        a.erase(a.begin() + static_cast<long>(from), a.begin() + static_cast<long>(from + count));
        return a;
    };
    EXPECT_EQ(cli(without(1, 2)).exitCode, 2) << "missing --index";
    EXPECT_EQ(cli(without(13, 2)).exitCode, 2) << "one prevout script short";
    std::vector<std::string> badIndex = args;
    // One past the end: two inputs have the indexes 0 and 1.
    badIndex[2] = "2";
    EXPECT_EQ(cli(badIndex).exitCode, 2);
    std::vector<std::string> badHex = args;
    badHex[6] = "76A9";
    EXPECT_EQ(cli(badHex).exitCode, 2);
    std::vector<std::string> truncated = args;
    // Two hex digits are one whole byte, so the argument is still proper hex and the fault shows
    // only when the transaction is decoded. That is why the exit code is 1 and not 2.
    truncated[4] = tx.substr(0, tx.size() - 2);
    expectRefused(cli(truncated), "truncated transaction");
}

TEST_F(ToolsCli, HelpAndUsage) {
    for (const char* command : {"build-info", "canonical", "digest", "order-keys", "sighash"}) {
        const auto r = cli({command, "--help"});
        EXPECT_EQ(r.exitCode, 0) << command;
        EXPECT_NE(r.out.find("Usage: vellum-cli"), std::string::npos) << command;
    }
    EXPECT_EQ(cli({"--help"}).exitCode, 0);
    // No command at all is a usage error, unlike an explicit --help.
    EXPECT_EQ(cli({}).exitCode, 2);
    EXPECT_EQ(cli({"no-such-command"}).exitCode, 2);
}

}  // namespace
}  // namespace qiv
