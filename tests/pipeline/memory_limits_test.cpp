// The memory rule takes the limits clusters set into account: a memory
// cgroup's limit less the usage it cannot reclaim (v1 and v2) and the address-space limit,
// whichever leaves least.
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "pipeline/memory_rule.h"
#include "support/rgb_fixtures.h"

namespace {

// A cgroup folder of these files, read by the rule for the length of a scope.
class FakeCgroup {
 public:
  explicit FakeCgroup(const std::map<std::string, std::string>& files)
      : folder_(TempPath("fake_cgroup")) {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    for (const auto& [name, content] : files) std::ofstream(folder_ + "/" + name) << content;
    setenv("QUENBY_CGROUP_DIR", folder_.c_str(), 1);
  }
  ~FakeCgroup() {
    unsetenv("QUENBY_CGROUP_DIR");
    std::filesystem::remove_all(folder_);
  }
  FakeCgroup(const FakeCgroup&) = delete;
  FakeCgroup& operator=(const FakeCgroup&) = delete;

 private:
  std::string folder_;
};

uint64_t MappedBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string key; status >> key;)
    if (key == "VmSize:") {
      uint64_t kilobytes = 0;
      status >> kilobytes;
      return kilobytes * 1024;
    }
  return 0;
}

const uint64_t kMegabyte = 1000 * 1000;

}  // namespace

TEST(MemoryLimits, CgroupLimitLessUsageIsWhatTheRuleSees) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    uint64_t available;
  };
  const Case cases[] = {
      {"v2", {{"memory.max", "262144000\n"}, {"memory.current", "12144000\n"}}, 250000000},
      {"v2 without a limit", {{"memory.max", "max\n"}, {"memory.current", "5\n"}}, UINT64_MAX},
      {"v1",
       {{"memory.limit_in_bytes", "300000000\n"}, {"memory.usage_in_bytes", "100000000\n"}},
       200000000},
      {"usage past the limit", {{"memory.max", "1000\n"}, {"memory.current", "5000\n"}}, 0},
      // The file cache in the usage is reclaimable; other file-backed
      // counts (shared memory is in "file") are not.
      {"v2 full of file cache",
       {{"memory.max", "262144000\n"},
        {"memory.current", "262000000\n"},
        {"memory.stat",
         "anon 12144000\nfile 252000000\nactive_file 100000000\ninactive_file 149856000\n"
         "shmem 2144000\n"}},
       250000000},
      {"v1 hierarchy totals",
       {{"memory.limit_in_bytes", "300000000\n"},
        {"memory.usage_in_bytes", "290000000\n"},
        {"memory.stat",
         "active_file 10\ninactive_file 20\ntotal_active_file 90000000\n"
         "total_inactive_file 100000000\n"}},
       200000000},
      {"more cache than usage",
       {{"memory.max", "1000\n"}, {"memory.current", "500\n"}, {"memory.stat", "inactive_file 900\n"}},
       1000},
      {"no memory controller", {}, UINT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FakeCgroup cgroup(c.files);
    EXPECT_EQ(CgroupAvailableBytes(), c.available);
    EXPECT_LE(AvailableMemoryBytes(), c.available);
  }
  // A cgroup of 250 MB refuses a 1080p run at 1 x 1 blocks, which needs
  // more, and admits a small one.
  const FakeCgroup cgroup({{"memory.max", "250000000"}, {"memory.current", "0"}});
  ASSERT_GT(RunMemoryBytes(1920, 1080, 1), 250 * kMegabyte);
  EXPECT_FALSE(RunFitsInMemory(1920, 1080, 1));
  EXPECT_TRUE(RunFitsInMemory(64, 48, 8));
  MemoryAdmission admission(1);
  EXPECT_FALSE(admission.Admits(1920, 1080));
  EXPECT_NE(admission.Explain().find("250.0 MB available"), std::string::npos)
      << admission.Explain();
}

TEST(MemoryLimits, AddressSpaceLimitLeavesWhatIsNotMappedYet) {
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY) GTEST_SKIP() << "the hard limit is set already";
  // Only the soft limit changes, and it comes back.
  struct rlimit limited = saved;
  limited.rlim_cur = MappedBytes() + 200 * kMegabyte;
  ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
  const uint64_t left = AddressSpaceAvailableBytes();
  const uint64_t available = AvailableMemoryBytes();
  const bool fits = RunFitsInMemory(1920, 1080, 1);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
  EXPECT_LE(left, 200 * kMegabyte);
  EXPECT_GT(left, 150 * kMegabyte);
  EXPECT_LE(available, left);
  EXPECT_FALSE(fits);
  if (saved.rlim_cur == RLIM_INFINITY) {
    EXPECT_EQ(AddressSpaceAvailableBytes(), UINT64_MAX);
  }
}
