// The daily summary tool must never destroy its input, waits for a toss
// report run that holds the report or a bulletin, and ends a run that fails
// with one message and yesterday's bulletins. A reader sees yesterday's
// bulletins or today's, whole, at every instant, and a bulletin keeps what
// it has of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "bulletin_folder.h"
#include "layout.h"
#include "reference.h"
#include "tool_run.h"

using kel_test::BulletinFolder;
using kel_test::ends_with;
using kel_test::exists;
using kel_test::Files;
using kel_test::kAsciiSectionHead;
using kel_test::kKelsumBanner;
using kel_test::kKelsumRun;
using kel_test::read_file;
using kel_test::run_tool;
using kel_test::RunOptions;
using kel_test::RunResult;
using kel_test::TempDir;
using kel_test::write_file;

namespace {

const std::string kReport =
    kAsciiSectionHead + "\xFE SYSOP           (12 message(s) tossed)\r\n";
const std::string kNames = "SYSOP\r\n";

// A folder of a run on the old bulletins, on the machine's clock, which
// the summary does not show.
BulletinFolder folder(const Files& old = {}, const std::string& report = kReport,
                      const std::string& names = kNames) {
  BulletinFolder f(kKelsumRun, report, names, old);
  f.options = kel_test::own_clock();
  return f;
}

TEST(KelsumSameFile, ABulletinThatIsAnotherFileOfTheRunIsRefused) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::function<void(const TempDir&)> make;
    std::string message;
  } cases[] = {
      {"the report as the ASCII bulletin", {"toss.asc", "day.ans", "toss.asc", "names.cfg"},
       nullptr, "\xFE Unable to open ASCII output file 'toss.asc'. Aborting."},
      {"a symlink to the report as the ANSI bulletin",
       {"toss.asc", "link", "day.asc", "names.cfg"},
       [](const TempDir& d) { ASSERT_EQ(symlink("toss.asc", (d / "link").c_str()), 0); },
       "\xFE Unable to open ANSI output file 'link', Aborting."},
      {"a hard link to the area list", {"toss.asc", "link", "day.asc", "names.cfg"},
       [](const TempDir& d) { ASSERT_EQ(link((d / "names.cfg").c_str(), (d / "link").c_str()), 0); },
       "\xFE Unable to open ANSI output file 'link', Aborting."},
      {"the ANSI bulletin twice", {"toss.asc", "day.ans", "day.ans", "names.cfg"}, nullptr,
       "\xFE Unable to open ASCII output file 'day.ans'. Aborting."},
      {"the ANSI bulletin twice, existing", {"toss.asc", "day.ans", "./day.ans", "names.cfg"},
       [](const TempDir& d) { write_file(d / "day.ans", "yesterday"); },
       "\xFE Unable to open ASCII output file './day.ans'. Aborting."},
      {"a missing ANSI bulletin twice, named apart",
       {"toss.asc", "day.ans", "sub/../day.ans", "names.cfg"},
       [](const TempDir& d) { ASSERT_EQ(mkdir((d / "sub").c_str(), 0755), 0); },
       "\xFE Unable to open ASCII output file 'sub/../day.ans'. Aborting."},
  };
  for (const auto& c : cases) {
    BulletinFolder f = folder();
    const TempDir& dir = f.dir;
    if (c.make) c.make(dir);
    f.args = c.args;
    RunResult r = f.run();
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_TRUE(ends_with(c.message, r.out)) << c.what;
    EXPECT_EQ(f.read("toss.asc"), kReport) << c.what;
    EXPECT_EQ(f.read("names.cfg"), kNames) << c.what;
    // Nothing is replaced when a later step fails: the bulletins stay as
    // they were, a missing one missing.
    std::vector<std::string> left;
    for (const auto& name : kel_test::entries(dir.path))
      if (name != "toss.asc" && name != "names.cfg" && name != "link" && name != "sub")
        left.push_back(name);
    EXPECT_EQ(left, exists(dir / "day.ans") && read_file(dir / "day.ans") == "yesterday"
                        ? std::vector<std::string>{"day.ans"}
                        : std::vector<std::string>{})
        << c.what;
  }
}

TEST(KelsumLocks, WaitsForTheReportAndItsBulletins) {
  struct Case {
    const char* locked;
    int how;
    std::string message;
  } cases[] = {
      // a toss report run adding its section
      {"toss.asc", LOCK_EX, "\xFE Unable to open log file 'toss.asc', Aborting."},
      {"day.ans", LOCK_SH, "\xFE Unable to open ANSI output file 'day.ans', Aborting."},
      {"day.asc", LOCK_SH, "\xFE Unable to open ASCII output file 'day.asc'. Aborting."},
  };
  for (const auto& c : cases) {
    BulletinFolder f = folder({{"day.ans", "yesterday"}, {"day.asc", "yesterday"}});
    int fd = open((f.dir / c.locked).c_str(), O_RDONLY);
    ASSERT_EQ(flock(fd, c.how), 0);
    f.wait_for_locks_briefly();
    RunResult r = f.run();
    close(fd);
    EXPECT_EQ(r.status, 1) << c.locked;
    EXPECT_TRUE(ends_with(c.message, r.out)) << c.locked;
    EXPECT_EQ(f.read(c.locked), c.locked == std::string("toss.asc") ? kReport : "yesterday");
  }
  // Readers share the report.
  BulletinFolder f = folder();
  int fd = open((f.dir / "toss.asc").c_str(), O_RDONLY);
  ASSERT_EQ(flock(fd, LOCK_SH), 0);
  f.wait_for_locks_briefly();
  EXPECT_EQ(f.run().status, 0);
  close(fd);
  EXPECT_TRUE(exists(f.dir / "day.asc"));
}


// A run's bulletins and console.
struct Outcome {
  Files files;
  std::string out;
};

Outcome complete_run(const Files& old, const std::string& report, const std::string& names) {
  const BulletinFolder f = folder(old, report, names);
  RunResult r = f.run();
  EXPECT_EQ(r.status, 0);
  return {f.bulletins(), r.out};
}

// Files in dir that are none of a run's own: none may be left behind.
std::vector<std::string> strays(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& name : kel_test::entries(dir.path))
    if (name != "day.ans" && name != "day.asc" && name != "names.cfg" && name != "toss.asc")
      names.push_back(name);
  return names;
}

// What a failed run may have done to one bulletin.
enum class Left {
  kAsItWas,   // not opened yet, or its open failed: as it was, or new and empty
  kEmptied,   // opened and emptied: a first part of what a complete run writes
  kTitled,    // the same, holding at least the whole title block
};

// How long the title block of a complete bulletin is.
size_t title_size(const std::string& name, const std::string& full) {
  size_t end = 0;
  for (int line = 0; line < (name == "day.ans" ? 1 : 3); ++line)
    end = full.find("\r\n", end) + 2;
  return end;
}

bool left_as(Left left, const std::string& name, const Files& old, const Files& now,
             const Files& complete) {
  auto was = old.find(name), is = now.find(name);
  if (left == Left::kAsItWas) {
    if (was != old.end()) return is != now.end() && is->second == was->second;
    return is == now.end() || is->second.empty();
  }
  if (is == now.end()) return false;
  const std::string& full = complete.at(name);
  const size_t least = left == Left::kTitled ? title_size(name, full) : 0;
  return is->second.size() >= least && full.compare(0, is->second.size(), is->second) == 0;
}

// The message that ends a failed run, and what it allows of the bulletins:
// each alternative is a pair for the ANSI and the ASCII bulletin.
struct Ending {
  std::string message;
  std::vector<std::pair<Left, Left>> allowed;
};

std::vector<Ending> endings(const std::string& report_name) {
  using L = Left;
  return {
      {"\xFE Unable to open ANSI output file 'day.ans', Aborting.", {{L::kAsItWas, L::kAsItWas}}},
      {"\xFE Unable to write ANSI output file 'day.ans', Aborting.",
       {{L::kEmptied, L::kAsItWas}, {L::kEmptied, L::kTitled}}},
      {"\xFE Unable to open ASCII output file 'day.asc'. Aborting.", {{L::kTitled, L::kAsItWas}}},
      {"\xFE Unable to write ASCII output file 'day.asc', Aborting.", {{L::kTitled, L::kEmptied}}},
      {"\xFE Unable to read configuration file 'names.cfg', Aborting.", {{L::kTitled, L::kTitled}}},
      {"\xFE Unable to read log file '" + report_name + "', Aborting.", {{L::kTitled, L::kTitled}}},
      // Memory may run out anywhere, but in order: the ASCII bulletin is
      // opened after the ANSI one has its title.
      {"\xFE Not enough memory, Aborting.",
       {{L::kAsItWas, L::kAsItWas}, {L::kEmptied, L::kAsItWas}, {L::kTitled, L::kEmptied}}},
  };
}

// How a run writes its bulletins: beside the old ones and renamed over them,
// or, where that cannot keep a bulletin's identity, in place.
enum class Way { kReplaced, kInPlace };

const std::string kHalf =
    "\r\n\xFE Only the ANSI output file was replaced; 'day.asc' still shows the day before.\r\n";

// Checks a failed run: status 1, the console of a complete run cut after a
// whole line and exactly one message, and bulletins that the message allows.
// Replaced bulletins are as they were, unless the ANSI one was replaced and
// the ASCII one could not be, which the run says.
void check_failed(const std::string& where, const RunResult& r, const Files& old,
                  const Files& now, const Outcome& complete, Way way = Way::kReplaced,
                  bool replaced = false) {
  EXPECT_EQ(r.status, 1) << where;
  const bool half = ends_with(kHalf, r.out);
  const std::string out = half ? r.out.substr(0, r.out.size() - kHalf.size()) : r.out;
  const Ending* ending = nullptr;
  std::vector<Ending> all = endings("toss.asc");
  for (const Ending& e : all)
    if (ends_with(e.message, out)) ending = &e;
  ASSERT_NE(ending, nullptr) << where << ": no known message\n" << kel_test::escaped(r.out);
  const std::string before = out.substr(0, out.size() - ending->message.size());
  EXPECT_TRUE(complete.out.compare(0, before.size(), before) == 0 &&
              before.size() >= kKelsumBanner.size() && before.substr(before.size() - 2) == "\r\n")
      << where << ": a complete run's console cut after a line, then the message\n"
      << kel_test::escaped(r.out);
  std::string shown;
  for (const auto& [name, bytes] : now) shown += name + ":\n" + kel_test::escaped(bytes) + "\n";
  if (way == Way::kReplaced) {
    Files expected = replaced ? complete.files : old;
    if (half) expected["day.ans"] = complete.files.at("day.ans");
    EXPECT_EQ(now, expected) << where << ": " << kel_test::escaped(ending->message) << "\n"
                             << shown;
    return;
  }
  EXPECT_FALSE(half) << where;
  bool fits = false;
  for (const auto& [ansi, ascii] : ending->allowed)
    fits = fits || (left_as(ansi, "day.ans", old, now, complete.files) &&
                    left_as(ascii, "day.asc", old, now, complete.files));
  EXPECT_TRUE(fits) << where << ": " << kel_test::escaped(ending->message) << "\n" << shown;
}

// Many names, which take several batches of the summing, each with its own
// read of the report, and a report that names them all.
struct ManyNames {
  std::string names, report;
  explicit ManyNames(int count = 60000) {
    report = kAsciiSectionHead;
    for (int i = 0; i < count; ++i) {
      const std::string name = "AREA" + std::to_string(i);
      names += name + "\r\n";
      report += "\xFE " + kel::area_field(name) + " (" + std::to_string(i % 7 + 1) +
                " message(s) tossed)\r\n";
    }
  }
};

const Files kOld = {{"day.ans", "yesterday's ANSI summary\r\n"},
                    {"day.asc", "yesterday's ASCII summary\r\n"}};

// Whichever call fails, a reader finds yesterday's bulletins: replaced ones
// as they were, and bulletins with other hard links, which are rewritten in
// place, emptied only at their own step.
TEST(KelsumFaults, EveryFailedCallEndsWithOneMessageAndItsBulletins) {
  const std::string names = "SYSOP\r\nTECH NOMAIL\r\n";
  const std::string report = kReport + "\xFE TECH            (3 message(s) tossed)\r\n";
  struct Start {
    const char* what;
    Files old;
    Way way;
  } starts[] = {
      {"old bulletins", kOld, Way::kReplaced},
      {"new bulletins", {}, Way::kReplaced},
      {"bulletins with hard links", kOld, Way::kInPlace},
  };
  for (const Start& start : starts) {
    auto set_up_start = [&](const TempDir& d) {
      kKelsumRun.set_up(d, report, names, start.old);
      if (start.way != Way::kInPlace) return;
      for (const char* name : {"day.ans", "day.asc"})
        ASSERT_EQ(link((d / name).c_str(), (d / (name + std::string(".ln"))).c_str()), 0);
    };
    const Outcome complete = complete_run(start.old, report, names);
    const kel_test::FaultTable table{kKelsumRun.exe, kKelsumRun.args(), set_up_start};
    // Once both bulletins are in place, a failed sync of their folder
    // fails the run, whose success would not last a power loss.
    const std::vector<std::string> trace = table.trace();
    int failed = 0;
    const int calls = table.run(kel_test::AtCall::kFail, [&](const std::string& at, int n,
                                                              const RunResult& r,
                                                              const TempDir& dir) {
      const std::string where = std::string(start.what) + ", " + at + ", " + trace.at(n - 1);
      if (r.status == 0) {
        EXPECT_EQ(kKelsumRun.bulletins(dir), complete.files) << where;
      } else {
        ++failed;
        // The folder's open for its sync comes after both renames too.
        const bool after_both =
            trace.at(n - 1) == "fsync DIR" || trace.at(n - 1) == "open-folder .";
        check_failed(where, r, start.old, kKelsumRun.bulletins(dir), complete, start.way,
                     after_both);
      }
      std::vector<std::string> left = strays(dir);
      if (start.way == Way::kInPlace) {
        EXPECT_EQ(left, (std::vector<std::string>{"day.ans.ln", "day.asc.ln"})) << where;
        EXPECT_EQ(read_file(dir / "day.ans.ln"), read_file(dir / "day.ans")) << where;
      } else {
        EXPECT_EQ(left, std::vector<std::string>{}) << where;
      }
      EXPECT_EQ(read_file(dir / "toss.asc"), report) << where;
      EXPECT_EQ(read_file(dir / "names.cfg"), names) << where;
    });
    EXPECT_GT(failed, calls / 2) << start.what;
  }
}

// A kill at any call, and a reader at every call: the daily bulletins are
// yesterday's or today's, whole, at every instant.
TEST(KelsumKill, AReaderSeesYesterdaysBulletinsOrTodaysWhole) {
  const ManyNames many(2000);  // bulletins larger than a block, written in parts
  for (const Files& old : {kOld, Files{}}) {
    const Outcome complete = complete_run(old, many.report, many.names);
    auto whole = [&](const std::string& where, const TempDir& dir) {
      const Files now = kKelsumRun.bulletins(dir);
      for (const char* name : {"day.ans", "day.asc"}) {
        auto is = now.find(name), was = old.find(name);
        const bool as_it_was = was == old.end() ? is == now.end()
                                                : is != now.end() && is->second == was->second;
        EXPECT_TRUE(as_it_was || (is != now.end() && is->second == complete.files.at(name)))
            << where << ": " << name << " is neither yesterday's nor today's";
      }
    };
    const kel_test::FaultTable table = kKelsumRun.fault_table(many.report, many.names, old);
    table.run(kel_test::AtCall::kKill, [&](const std::string& at, int, const RunResult& r,
                                           const TempDir& dir) {
      ASSERT_EQ(r.status, 128 + SIGKILL) << at;
      whole(at, dir);
      // What a kill leaves is a new file beside a bulletin.
      for (const auto& name : strays(dir)) EXPECT_EQ(name.substr(0, 5), ".kel-") << at;
    });
    const BulletinFolder f = folder(old, many.report, many.names);
    RunResult r = kel_test::run_paused(f.exe, f.args, f.dir.path, [&](int n) {
      whole("paused at call " + std::to_string(n), f.dir);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(f.bulletins(), complete.files);
  }
}

TEST(KelsumFaults, MemoryThatRunsOutEndsWithOneMessageAndItsBulletins) {
  const ManyNames many;
  const Outcome complete = complete_run(kOld, many.report, many.names);
  const kel_test::FaultTable table = kKelsumRun.fault_table(many.report, many.names, kOld);
  const int allocs = table.run(kel_test::AtCall::kFailAllocation, [&](const std::string& at, int,
                                                                       const RunResult& r,
                                                                       const TempDir& dir) {
    if (r.status == 0) {
      EXPECT_EQ(kKelsumRun.bulletins(dir), complete.files) << at;
      return;
    }
    check_failed(at, r, kOld, kKelsumRun.bulletins(dir), complete);
    EXPECT_TRUE(ends_with("\xFE Not enough memory, Aborting.", r.out)) << at;
    EXPECT_EQ(strays(dir), std::vector<std::string>{}) << at;
  });
  EXPECT_GT(allocs, 6) << "several batches";
}

// As under ulimit -v: the least address space the tool loads in, found by
// halving, and a little more, which many names need more than.
TEST(KelsumFaults, AnAddressSpaceLimitEndsWithTheMemoryMessage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtime maps far more than any such limit";
#endif
  const ManyNames many;
  const Outcome complete = complete_run(kOld, many.report, many.names);
  BulletinFolder f = folder(kOld, many.report, many.names);
  const TempDir& dir = f.dir;
  f.options.capture_stderr = true;  // the loader's complaint, below the least
  auto run_within = [&](long limit) {
    kKelsumRun.set_up(dir, many.report, many.names, kOld);
    f.options.address_space_limit = limit;
    return f.run();
  };
  // 127: the program or a library could not be mapped.
  long low = 1 << 20, high = 1L << 30;
  ASSERT_EQ(run_within(high).status, 0) << "enough for the run";
  while (high - low > 64 * 1024) {
    const long mid = low + (high - low) / 2;
    (run_within(mid).status == 127 ? low : high) = mid;
  }
  RunResult r = run_within(high + 512 * 1024);
  const std::string where = "limit " + std::to_string(high + 512 * 1024);
  check_failed(where, r, kOld, kKelsumRun.bulletins(dir), complete);
  EXPECT_TRUE(ends_with("\xFE Not enough memory, Aborting.", r.out)) << where;
  EXPECT_EQ(r.err, "") << where;
  EXPECT_EQ(strays(dir), std::vector<std::string>{}) << where;
}

// What a success depends on is on the disk before the run ends: each new
// bulletin is synced before it takes the old one's place, and the folder
// after both have; a bulletin rewritten in place is synced too.
TEST(KelsumSync, EachBulletinAndThenItsFolder) {
  const std::string names = "SYSOP\r\n";
  for (bool linked : {false, true}) {
    const kel_test::FaultTable table{kKelsumRun.exe, kKelsumRun.args(), [&](const TempDir& d) {
      kKelsumRun.set_up(d, kReport, names, kOld);
      if (!linked) return;
      ASSERT_EQ(link((d / "day.ans").c_str(), (d / "day.ans.ln").c_str()), 0);
    }};
    const std::vector<std::string> calls = table.trace();
    auto at = [&](const std::string& call) {
      return std::find(calls.begin(), calls.end(), call) - calls.begin();
    };
    std::string shown;
    for (const auto& c : calls) shown += c + "\n";
    const auto end = static_cast<std::ptrdiff_t>(calls.size());
    if (linked) {
      EXPECT_LT(at("fsync DIR/day.ans"), at("rename day.asc")) << shown;
      EXPECT_EQ(at("rename day.ans"), end) << "rewritten in place\n" << shown;
    } else {
      EXPECT_EQ(std::count(calls.begin(), calls.end(), "fsync DIR/.kel-XXXXXX"), 2) << shown;
      EXPECT_LT(at("fsync DIR/.kel-XXXXXX"), at("rename day.ans")) << shown;
    }
    EXPECT_LT(at("rename day.asc"), end) << shown;
    EXPECT_EQ(calls.back(), "fsync DIR") << shown;
  }
}

// The ASCII and ANSI bulletins of dir as stat sees them.
struct stat stat_of(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

// A run on old bulletins that prepare has given what the test checks.
// Returns the ANSI bulletin's inode from before the run.
ino_t run_on(const TempDir& dir, const std::function<void()>& prepare,
             RunOptions options = kel_test::own_clock(), const std::string& exe = KELSUM_EXE) {
  kKelsumRun.set_up(dir, kReport, kNames, kOld);
  prepare();
  const ino_t before = stat_of(dir / "day.ans").st_ino;
  const RunResult r = run_tool(exe, kKelsumRun.args(), dir.path, options);
  EXPECT_EQ(r.status, 0) << kel_test::escaped(r.out);
  EXPECT_EQ(kKelsumRun.bulletins(dir), complete_run(kOld, kReport, kNames).files);
  return before;
}

// Each check that needs something of the machine is a test of its own,
// which says so before it checks anything.
TEST(KelsumIdentity, AReplacedBulletinKeepsItsModeAndLinksStayLinks) {
  TempDir dir;
  const ino_t before = run_on(dir, [&] {
    ASSERT_EQ(chmod((dir / "day.ans").c_str(), 0604), 0);
    // The ASCII bulletin stands in a folder of its own, behind a link.
    ASSERT_EQ(mkdir((dir / "bbs").c_str(), 0755), 0);
    ASSERT_EQ(rename((dir / "day.asc").c_str(), (dir / "bbs/daily.asc").c_str()), 0);
    ASSERT_EQ(symlink("bbs/daily.asc", (dir / "day.asc").c_str()), 0);
  });
  EXPECT_NE(stat_of(dir / "day.ans").st_ino, before) << "a new file in the old one's place";
  EXPECT_EQ(stat_of(dir / "day.ans").st_mode & 07777, 0604u);
  struct stat link = {};
  ASSERT_EQ(lstat((dir / "day.asc").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode)) << "the link stays a link";
  EXPECT_EQ(kel_test::entries(dir / "bbs"), std::vector<std::string>{"daily.asc"});
}

// A rename would part the bulletin from its other names: it is rewritten
// in place.
TEST(KelsumIdentity, ABulletinWithHardLinksIsRewrittenInPlace) {
  TempDir dir;
  const ino_t before = run_on(dir, [&] {
    ASSERT_EQ(link((dir / "day.ans").c_str(), (dir / "also.ans").c_str()), 0);
  });
  EXPECT_EQ(stat_of(dir / "day.ans").st_ino, before);
  EXPECT_EQ(read_file(dir / "also.ans"), read_file(dir / "day.ans"));
}

TEST(KelsumIdentity, AReplacedBulletinKeepsOwnerAndSetgidBit) {
  if (geteuid() != 0) GTEST_SKIP() << "the owner check needs root";
  TempDir dir;
  run_on(dir, [&] {
    ASSERT_EQ(chown((dir / "day.ans").c_str(), 1234, 5678), 0);
    ASSERT_EQ(chmod((dir / "day.ans").c_str(), 02640), 0);
  });
  const struct stat st = stat_of(dir / "day.ans");
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
  EXPECT_EQ(st.st_mode & 07777, 02640u);
}

TEST(KelsumIdentity, AReplacedBulletinKeepsItsExtendedAttributes) {
  if (auto why = kel_test::why_no_user_attributes(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  run_on(dir, [&] {
    ASSERT_EQ(setxattr((dir / "day.ans").c_str(), "user.kel", "1", 1, 0), 0);
  });
  char value[4] = {};
  EXPECT_EQ(getxattr((dir / "day.ans").c_str(), "user.kel", value, sizeof value), 1);
  EXPECT_EQ(value[0], '1');
}

// A user who may write the bulletin but not give a new file its group, or
// who may not write its folder, gets it rewritten in place.
TEST(KelsumIdentity, WhatANewFileCouldNotKeepIsRewrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "the runs as another user need root";
  const int nobody = 65534;
  TempDir bin;
  const std::string exe = kel_test::tool_for_user(bin, KELSUM_EXE, nobody);
  if (exe.empty()) GTEST_SKIP() << "user " << nobody << " cannot reach " << bin.path;
  struct Case {
    const char* what;
    mode_t folder_mode;
    gid_t group;
  } cases[] = {
      {"a group the user is not in", 0777, 0},
      {"a folder the user cannot write", 0755, static_cast<gid_t>(nobody)},
  };
  for (const Case& c : cases) {
    TempDir dir;
    RunOptions as_nobody = kel_test::own_clock();
    as_nobody.uid = nobody;
    const ino_t before = run_on(dir, [&] {
      for (const char* name : {"day.ans", "day.asc", "toss.asc", "names.cfg"}) {
        ASSERT_EQ(chown((dir / name).c_str(), nobody, c.group), 0);
        ASSERT_EQ(chmod((dir / name).c_str(), 0664), 0);
      }
      ASSERT_EQ(chmod(dir.path.c_str(), c.folder_mode), 0);
    }, as_nobody, exe);
    EXPECT_EQ(stat_of(dir / "day.ans").st_ino, before) << c.what;
    EXPECT_EQ(stat_of(dir / "day.ans").st_gid, c.group) << c.what;
    for (const auto& name : kel_test::entries(dir.path))
      EXPECT_NE(name.substr(0, 4), ".kel") << c.what << ": left behind";
    chmod(dir.path.c_str(), 0700);
  }
}

}  // namespace
