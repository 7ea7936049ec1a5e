// SPDX-License-Identifier: MIT
// Every allocation of a run failed in turn, as SQLite's suite fails them:
// one run for each allocation that the program's load and save make fails
// that allocation alone. Each run must end as the program promises: exit
// status 0, no line or one of its own lines on standard error, DO.WAV
// written complete or left as it was, and nothing still held. The program
// is run through failing_allocator.cpp.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sanitizers.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace ts = testsupport;

namespace {

const ts::Bytes kOldOutput = "an earlier DO.WAV, which a failed run leaves alone";

// What the allocator says of one run.
struct Report {
    long allocations = -1;
    long live = -1;
    bool failed = false;
};

Report readReport(const fs::path& p) {
    Report r;
    std::istringstream in(ts::readFile(p));
    std::string a;
    std::string l;
    std::string f;
    int failed = 0;
    in >> a >> r.allocations >> l >> r.live >> f >> failed;
    r.failed = failed == 1;
    return r;
}

struct Outcome {
    ts::RunResult result;
    ts::Bytes output;  // DO.WAV after the run
    Report report;
};

// Runs the program in `dir` with its Nth allocation failed (none for 0),
// DO.WAV standing as an earlier run left it; `before` runs it, as its
// arguments.
Outcome runFailing(const fs::path& dir, long n, const std::vector<std::string>& before) {
    ts::writeFile(dir / "DO.WAV", kOldOutput);
    const fs::path report = dir / "allocations";
    fs::remove(report);
    ts::RunOptions options;
    options.env = {"WAVRAMP_FAIL_ALLOCATION=" + std::to_string(n),
                   "WAVRAMP_ALLOCATION_REPORT=" + report.string()};
    std::vector<std::string> argv = before;
    const std::vector<std::string> e = ts::emulator();
    argv.insert(argv.end(), e.begin(), e.end());
    argv.emplace_back(WAVRAMP_FAILING_ALLOCATOR);
    Outcome r{ts::runCommand(argv, dir, options), "", {}};
    r.output = ts::readFile(dir / "DO.WAV");
    if (fs::exists(report)) r.report = readReport(report);
    return r;
}

// The lines that a run may end in when memory runs out: the memory line of
// each buffer, and the open's line where the C library cannot allocate what
// it opens a file with.
const std::set<std::string> kAllowedLines = {
    ts::kErrNoMemoryTag,    ts::kErrNoMemoryField, ts::kErrNoMemoryData, ts::kErrNoMemoryInput,
    ts::kErrNoMemoryOutput, ts::kErrOpenInput,     ts::kErrOpenOutput,
};

struct Input {
    const char* name;
    ts::Header header;
    std::size_t present;  // sample bytes in the file
    // What runs the program: in a cgroup namespace, the memory check
    // searches the hierarchy for its group.
    std::vector<std::string> before = {};
};

void PrintTo(const Input& c, std::ostream* os) {
    *os << c.name;
}

// Whether a cgroup mount of this mountinfo that no later mount at the same
// point hides has its root above the cgroup namespace ("/.." and on): only
// then does the memory check search the hierarchy for its group.
bool aMountStandsAboveTheNamespace(const std::string& mountinfo) {
    std::map<std::string, bool> aboveAt;  // mount point: whether its mount stands above
    std::istringstream lines(mountinfo);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string id;
        std::string parent;
        std::string device;
        std::string root;
        std::string point;
        fields >> id >> parent >> device >> root >> point;
        const bool cgroup = line.find(" - cgroup2 ") != std::string::npos ||
                            line.find(" - cgroup ") != std::string::npos;
        aboveAt[point] = cgroup && root.compare(0, 3, "/..") == 0;
    }
    return std::any_of(aboveAt.begin(), aboveAt.end(), [](const auto& m) { return m.second; });
}

class EveryAllocation : public ::testing::TestWithParam<Input> {};

TEST_P(EveryAllocation, FailedInTurnEndsInTheProgramsOwnLine) {
    const Input& c = GetParam();
    if (!c.before.empty()) {
        if (geteuid() != 0) GTEST_SKIP() << "a cgroup namespace needs root";
        const ts::RunResult r =
            ts::runCommand({"unshare", "-C", "cat", "/proc/self/mountinfo"}, ".");
        if (r.status != 0) GTEST_SKIP() << "unshare -C does not run here: " << r.err;
        if (!aMountStandsAboveTheNamespace(r.out)) {
            GTEST_SKIP() << "no cgroup mount stands above the namespace, which then sees its "
                            "group by name (as where the group is mounted at the top, as in a "
                            "container): there is nothing to search";
        }
    }
    const ts::TempDir dir;
    ts::writeFile(dir / "COW.WAV", ts::encode(c.header) + ts::samples(c.present));
    const ts::Bytes complete =
        ts::savedOutput(c.header, std::min<std::uint32_t>(c.header.dataSize, 15000));

    // All that a run may print: the whole trace of the load, and the save's.
    const std::string fullTrace = ts::loadTrace("COW.WAV", ts::shownFor(c.header)) +
                                  ts::saveTrace("DO.WAV", c.header.audioFormat);

    // A run for each N from 1 on, until one makes fewer than N allocations:
    // that run fails nothing, and ends as the program does when it has all
    // that it asks for (a load and a save, or a claim that does not fit
    // here refused). The count is taken as the runs go, not from a run
    // before them: what the memory check reads (the mounts, the memory at
    // hand) may change from one run to the next.
    constexpr long kMostAllocations = 100000;
    long failures = 0;
    long allocations = 0;
    long n = 1;
    for (;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " failed");
        const Outcome r = runFailing(dir.path(), n, c.before);
        EXPECT_EQ(r.result.status, 0) << r.result.err;
        ASSERT_GE(r.report.allocations, 0) << "the run ended before its report: " << r.result.err;
        EXPECT_EQ(r.report.live, 0) << "allocations still held after the run";
        // What it printed is the whole trace, up to where it stopped.
        EXPECT_EQ(fullTrace.compare(0, r.result.out.size(), r.result.out), 0) << r.result.out;
        if (r.result.err.empty()) {
            EXPECT_EQ(r.output, complete);
        } else {
            EXPECT_EQ(kAllowedLines.count(r.result.err), 1U) << r.result.err;
            EXPECT_EQ(r.output, kOldOutput);
        }
        if (!r.report.failed) {
            // Nothing failed: the whole run, or a claim that does not fit
            // here refused after its fields.
            if (r.result.err == ts::kErrNoMemoryData) {
                EXPECT_EQ(r.result.out,
                          ts::traceStoppedAfter("COW.WAV", c.header, ts::kFieldCount));
            } else {
                EXPECT_EQ(r.result.err, "");
                EXPECT_EQ(r.result.out, fullTrace);
            }
            allocations = r.report.allocations;
            break;
        }
        if (!r.result.err.empty()) ++failures;
        if (::testing::Test::HasFailure()) break;
        if (n == kMostAllocations) {
            ADD_FAILURE() << "the run makes more than " << kMostAllocations << " allocations";
            break;
        }
    }
    RecordProperty("allocations", static_cast<int>(allocations));
    // Where nothing else fails, a failed allocation still shows.
    EXPECT_GT(failures, 0);
    if (!c.before.empty()) {
        // The search of the namespace's hierarchy ran: it allocates beyond
        // what the same run makes outside the namespace.
        const Outcome plain = runFailing(dir.path(), 0, {});
        EXPECT_GT(allocations, plain.report.allocations) << "the namespace's search did not run";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, EveryAllocation,
    ::testing::Values(Input{"Small", ts::canonical(2, 44100, 16, 1000), 1000},
                      // Its samples' buffer is large enough for the memory check.
                      Input{"TwoMiB", ts::canonical(2, 44100, 16, 2U << 20), 2U << 20},
                      // 44 bytes that claim 3 GiB.
                      Input{"ClaimOfThreeGiB",
                            ts::claiming(ts::canonical(2, 44100, 16, 0), 3U << 30), 0},
                      Input{"TwoMiBInACgroupNamespace",
                            ts::canonical(2, 44100, 16, 2U << 20),
                            2U << 20,
                            {"unshare", "-C"}}),
    [](const ::testing::TestParamInfo<Input>& info) { return info.param.name; });

// An address-space limit (ulimit -v) around a load of 8 MiB, from the least
// in which the C++ runtime has its reserve for exceptions (about 6 MiB
// here) up to where the run fits whole: each run gives a complete DO.WAV or
// one of the lines, the low limits the line, the high ones DO.WAV.
TEST(AddressSpaceLimit, FromEightToSixtyFourMiBEachRunEndsInOneLineAtMost) {
    if (sanitizers::kAny || !ts::emulator().empty()) {
        GTEST_SKIP()
            << "an address-space limit counts the sanitizer's or the emulator's own memory";
    }
    const ts::TempDir dir;
    const ts::Header h = ts::canonical(2, 44100, 16, 8U << 20);
    ts::writeFile(dir / "COW.WAV", ts::encode(h) + ts::samples(8U << 20));
    const ts::Bytes complete = ts::savedOutput(h, 15000);
    int loaded = 0;
    int refused = 0;
    for (rlim_t kib = 8 << 10; kib <= 64 << 10; kib += 256) {
        SCOPED_TRACE("ulimit -v " + std::to_string(kib));
        ts::writeFile(dir / "DO.WAV", kOldOutput);
        ts::RunOptions options;
        options.addressSpace = kib << 10;
        const ts::RunResult r = ts::runCommand({WAVRAMP_EXE}, dir.path(), options);
        EXPECT_EQ(r.status, 0) << r.err;
        if (r.err.empty()) {
            EXPECT_EQ(ts::readFile(dir / "DO.WAV"), complete);
            ++loaded;
        } else {
            EXPECT_EQ(kAllowedLines.count(r.err), 1U) << r.err;
            EXPECT_EQ(ts::readFile(dir / "DO.WAV"), kOldOutput);
            ++refused;
        }
        if (::testing::Test::HasFailure()) break;
    }
    // 64 MiB holds the run, and 8 MiB cannot hold its buffer.
    EXPECT_GT(loaded, 0);
    EXPECT_GT(refused, 0);
}

}  // namespace
