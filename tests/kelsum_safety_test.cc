// The daily summary tool must never destroy its input, waits for a toss
// report run that holds the report or a bulletin, and ends a run that fails
// with one message, each bulletin emptied only at its own step.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "layout.h"
#include "tool_run.h"

using kel_test::ends_with;
using kel_test::exists;
using kel_test::read_file;
using kel_test::RunOptions;
using kel_test::RunResult;
using kel_test::run_tool;
using kel_test::TempDir;
using kel_test::write_file;

namespace {

const std::string kReport =
    "\r\n------------- [KEL-TOS] Thu Mar 05 09:05:03 1992\r\n\r\n"
    "\xFE SYSOP           (12 message(s) tossed)\r\n";
const std::string kNames = "SYSOP\r\n";

void set_up(const TempDir& dir) {
  write_file(dir / "toss.asc", kReport);
  write_file(dir / "names.cfg", kNames);
}

TEST(KelsumSameFile, ABulletinThatIsAnotherFileOfTheRunIsRefused) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::function<void(const TempDir&)> make;
    std::string message;
    bool ansi_titled;  // the ANSI bulletin was rewritten at its own step
  } cases[] = {
      {"the report as the ASCII bulletin", {"toss.asc", "day.ans", "toss.asc", "names.cfg"},
       nullptr, "\xFE Unable to open ASCII output file 'toss.asc'. Aborting.", true},
      {"a symlink to the report as the ANSI bulletin",
       {"toss.asc", "link", "day.asc", "names.cfg"},
       [](const TempDir& d) { ASSERT_EQ(symlink("toss.asc", (d / "link").c_str()), 0); },
       "\xFE Unable to open ANSI output file 'link', Aborting.", false},
      {"a hard link to the area list", {"toss.asc", "link", "day.asc", "names.cfg"},
       [](const TempDir& d) { ASSERT_EQ(link((d / "names.cfg").c_str(), (d / "link").c_str()), 0); },
       "\xFE Unable to open ANSI output file 'link', Aborting.", false},
      {"the ANSI bulletin twice", {"toss.asc", "day.ans", "day.ans", "names.cfg"}, nullptr,
       "\xFE Unable to open ASCII output file 'day.ans'. Aborting.", true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    set_up(dir);
    if (c.make) c.make(dir);
    RunResult r = run_tool(KELSUM_EXE, c.args, dir.path, kel_test::own_clock());
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_TRUE(ends_with(c.message, r.out)) << c.what;
    EXPECT_EQ(read_file(dir / "toss.asc"), kReport) << c.what;
    EXPECT_EQ(read_file(dir / "names.cfg"), kNames) << c.what;
    if (c.ansi_titled) {
      std::string ansi = read_file(dir / "day.ans");
      EXPECT_EQ(ansi.substr(0, 4), "\x1b[2J") << c.what;
      EXPECT_EQ(ansi.find("SYSOP"), std::string::npos) << c.what << ": only the title";
    }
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
    TempDir dir;
    set_up(dir);
    write_file(dir / "day.ans", "yesterday");
    write_file(dir / "day.asc", "yesterday");
    int fd = open((dir / c.locked).c_str(), O_RDONLY);
    ASSERT_EQ(flock(fd, c.how), 0);
    RunResult r = run_tool(QUICK_LOCK_EXE, {"kelsum", "toss.asc", "day.ans", "day.asc", "names.cfg"},
                           dir.path, kel_test::own_clock());
    close(fd);
    EXPECT_EQ(r.status, 1) << c.locked;
    EXPECT_TRUE(ends_with(c.message, r.out)) << c.locked;
    EXPECT_EQ(read_file(dir / c.locked), c.locked == std::string("toss.asc") ? kReport : "yesterday");
  }
  // Readers share the report.
  TempDir dir;
  set_up(dir);
  int fd = open((dir / "toss.asc").c_str(), O_RDONLY);
  ASSERT_EQ(flock(fd, LOCK_SH), 0);
  EXPECT_EQ(run_tool(QUICK_LOCK_EXE, {"kelsum", "toss.asc", "day.ans", "day.asc", "names.cfg"},
                     dir.path, kel_test::own_clock()).status, 0);
  close(fd);
  EXPECT_TRUE(exists(dir / "day.asc"));
}

// The bulletins a run starts from; a missing one is absent from the map.
using Files = std::map<std::string, std::string>;

const std::vector<std::string> kArgs = {"toss.asc", "day.ans", "day.asc", "names.cfg"};
const std::string kBanner =
    "\r\nKELSUM v1.02 - daily echo mail summary bulletins\r\n"
    "Compiled on Mar-21-92.\r\n\r\n";

Files bulletins(const TempDir& dir) {
  Files files;
  for (const char* name : {"day.ans", "day.asc"})
    if (exists(dir / name)) files[name] = read_file(dir / name);
  return files;
}

void set_up(const TempDir& dir, const Files& old, const std::string& report,
            const std::string& names) {
  write_file(dir / "toss.asc", report);
  write_file(dir / "names.cfg", names);
  for (const auto& [name, bytes] : old) write_file(dir / name, bytes);
}

// A run's bulletins and console.
struct Outcome {
  Files files;
  std::string out;
};

Outcome complete_run(const Files& old, const std::string& report, const std::string& names) {
  TempDir dir;
  set_up(dir, old, report, names);
  RunResult r = run_tool(KELSUM_EXE, kArgs, dir.path, kel_test::own_clock());
  EXPECT_EQ(r.status, 0);
  return {bulletins(dir), r.out};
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

// Checks a failed run: status 1, the console of a complete run cut after a
// whole line and exactly one message, and bulletins that the message allows.
void check_failed(const std::string& where, const RunResult& r, const Files& old,
                  const Files& now, const Outcome& complete) {
  EXPECT_EQ(r.status, 1) << where;
  const Ending* ending = nullptr;
  std::vector<Ending> all = endings("toss.asc");
  for (const Ending& e : all)
    if (ends_with(e.message, r.out)) ending = &e;
  ASSERT_NE(ending, nullptr) << where << ": no known message\n" << kel_test::escaped(r.out);
  const std::string before = r.out.substr(0, r.out.size() - ending->message.size());
  EXPECT_TRUE(complete.out.compare(0, before.size(), before) == 0 &&
              before.size() >= kBanner.size() && before.substr(before.size() - 2) == "\r\n")
      << where << ": a complete run's console cut after a line, then the message\n"
      << kel_test::escaped(r.out);
  bool fits = false;
  for (const auto& [ansi, ascii] : ending->allowed)
    fits = fits || (left_as(ansi, "day.ans", old, now, complete.files) &&
                    left_as(ascii, "day.asc", old, now, complete.files));
  std::string shown;
  for (const auto& [name, bytes] : now) shown += name + ":\n" + kel_test::escaped(bytes) + "\n";
  EXPECT_TRUE(fits) << where << ": " << kel_test::escaped(ending->message) << "\n" << shown;
}

// Many names, which take several batches of the summing, each with its own
// read of the report, and a report that names them all.
struct ManyNames {
  std::string names, report;
  ManyNames() {
    report = "\r\n------------- [KEL-TOS] Thu Mar 05 09:05:03 1992\r\n\r\n";
    for (int i = 0; i < 60000; ++i) {
      const std::string name = "AREA" + std::to_string(i);
      names += name + "\r\n";
      report += "\xFE " + kel::area_field(name) + " (" + std::to_string(i % 7 + 1) +
                " message(s) tossed)\r\n";
    }
  }
};

const Files kOld = {{"day.ans", "yesterday's ANSI summary\r\n"},
                    {"day.asc", "yesterday's ASCII summary\r\n"}};

#ifdef FAULT_SHIM
TEST(KelsumFaults, EveryFailedCallEndsWithOneMessageAndItsBulletins) {
  const std::string names = "SYSOP\r\nTECH NOMAIL\r\n";
  const std::string report = kReport + "\xFE TECH            (3 message(s) tossed)\r\n";
  for (const Files& old : {kOld, Files{}}) {
    const Outcome complete = complete_run(old, report, names);
    kel_test::FaultTable table{KELSUM_EXE, kArgs,
                               [&](const TempDir& d) { set_up(d, old, report, names); }};
    int failed = 0;
    const int calls = table.run(kel_test::AtCall::kFail, [&](const std::string& at, int,
                                                              const RunResult& r,
                                                              const TempDir& dir) {
      const std::string where =
          std::string(old.empty() ? "new bulletins" : "old bulletins") + ", " + at;
      if (r.status == 0) {
        EXPECT_EQ(bulletins(dir), complete.files) << where;
      } else {
        ++failed;
        check_failed(where, r, old, bulletins(dir), complete);
      }
      EXPECT_EQ(strays(dir), std::vector<std::string>{}) << where;
      EXPECT_EQ(read_file(dir / "toss.asc"), report) << where;
      EXPECT_EQ(read_file(dir / "names.cfg"), names) << where;
    });
    EXPECT_GT(failed, calls / 2);
  }
}

TEST(KelsumFaults, MemoryThatRunsOutEndsWithOneMessageAndItsBulletins) {
  const ManyNames many;
  const Outcome complete = complete_run(kOld, many.report, many.names);
  kel_test::FaultTable table{KELSUM_EXE, kArgs,
                             [&](const TempDir& d) { set_up(d, kOld, many.report, many.names); }};
  const int allocs = table.run(kel_test::AtCall::kFailAllocation, [&](const std::string& at, int,
                                                                       const RunResult& r,
                                                                       const TempDir& dir) {
    if (r.status == 0) {
      EXPECT_EQ(bulletins(dir), complete.files) << at;
      return;
    }
    check_failed(at, r, kOld, bulletins(dir), complete);
    EXPECT_TRUE(ends_with("\xFE Not enough memory, Aborting.", r.out)) << at;
    EXPECT_EQ(strays(dir), std::vector<std::string>{}) << at;
  });
  EXPECT_GT(allocs, 6) << "several batches";
}
#endif

// As under ulimit -v: the least address space the tool loads in, found by
// halving, and a little more, which many names need more than.
TEST(KelsumFaults, AnAddressSpaceLimitEndsWithTheMemoryMessage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtime maps far more than any such limit";
#endif
  const ManyNames many;
  const Outcome complete = complete_run(kOld, many.report, many.names);
  TempDir dir;
  auto run_within = [&](long limit) {
    set_up(dir, kOld, many.report, many.names);
    RunOptions options = kel_test::own_clock();
    options.address_space_limit = limit;
    options.capture_stderr = true;  // the loader's complaint, below the least
    return run_tool(KELSUM_EXE, kArgs, dir.path, options);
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
  check_failed(where, r, kOld, bulletins(dir), complete);
  EXPECT_TRUE(ends_with("\xFE Not enough memory, Aborting.", r.out)) << where;
  EXPECT_EQ(r.err, "") << where;
  EXPECT_EQ(strays(dir), std::vector<std::string>{}) << where;
}

}  // namespace
