// Every saved input of every fuzz target, replayed through the target's own
// property checks: the seeds the CI fuzz runs start from (fuzz/corpus/) and
// each input that ever crashed or hung a reader (fuzz/regressions/), so a
// fault the fuzzers once found fails the ordinary test run if it returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "order_fuzz.h"

#define X(name) extern "C" int name##_one_input(const std::uint8_t* data, std::size_t size);
QIV_FUZZ_TARGETS
#undef X

namespace qiv::test {
namespace {

namespace fs = std::filesystem;

struct Target {
    std::string name;
    int (*run)(const std::uint8_t* data, std::size_t size);
};

void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }

const std::vector<Target> kTargets = {
#define X(name) {#name, name##_one_input},
    QIV_FUZZ_TARGETS
#undef X
};

const fs::path kFuzz = fs::path(QIV_SOURCE_DIR) / "fuzz";

// The files of `folder`, in name order; none when it does not exist.
std::vector<fs::path> inputsIn(const fs::path& folder) {
    std::vector<fs::path> files;
    if (!fs::is_directory(folder)) return files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().filename() != "README.md") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FuzzReplayTest : public testing::TestWithParam<Target> {};

// Each target has seeds to start from, and every saved input keeps every
// property of the target.
TEST_P(FuzzReplayTest, SavedInputsKeepEveryProperty) {
    const Target& target = GetParam();
    const std::vector<fs::path> seeds = inputsIn(kFuzz / "corpus" / target.name);
    EXPECT_FALSE(seeds.empty()) << "no seeds in fuzz/corpus/" << target.name;
    std::vector<fs::path> inputs = inputsIn(kFuzz / "regressions" / target.name);
    inputs.insert(inputs.end(), seeds.begin(), seeds.end());
    for (const fs::path& input : inputs) {
        const std::string bytes = bytesOf(input);
        try {
            target.run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        } catch (const fuzz::PropertyViolated& violation) {
            ADD_FAILURE() << fs::relative(input, kFuzz).generic_string()
                          << ": property violated: " << violation.property;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplayTest, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<Target>& info) { return info.param.name; });

// A folder of fuzz/regressions/ or fuzz/corpus/ that names no target would be
// replayed by nobody.
TEST(FuzzReplayFolders, EveryFolderNamesATarget) {
    std::set<std::string> names;
    for (const Target& target : kTargets) names.insert(target.name);
    for (const char* kind : {"corpus", "regressions"}) {
        if (!fs::is_directory(kFuzz / kind)) continue;
        for (const fs::directory_entry& entry : fs::directory_iterator(kFuzz / kind)) {
            if (entry.is_directory()) {
                EXPECT_TRUE(names.count(entry.path().filename().string()))
                    << "fuzz/" << kind << "/" << entry.path().filename().string();
            }
        }
    }
}

}  // namespace
}  // namespace qiv::test
