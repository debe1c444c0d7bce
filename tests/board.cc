/*
 * Builds the board on disk and runs kelday on it. The constructors call place, which fixes the
 * folder names that all later methods work from. A step adds the two folders to its command line,
 * picks a clock, turns both into run options and starts the tool in the board's root. The reading
 * methods then look at what the run left in the bulletins and the spool, and keep no copy between
 * calls.
 */
#include "board.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace kel_test {

std::string tools_path() {
  auto folder = [](const std::string& exe) { return exe.substr(0, exe.find_last_of('/')); };
  return folder(KELTOS_EXE) + ":" + folder(KELSUM_EXE) + ":" + folder(KELFEED_EXE) +
         ":/usr/bin:/bin";
}

std::string march(int day, const char* time) {
  return "1992-03-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + " " + time;
}

// Looks for the command anywhere in the arguments, so it works before or after the folders are put
// in.
const Clock& shim_clock(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "daily-event") != args.end() ? kEventUnderShim
                                                                           : kTossUnderShim;
}

std::vector<std::string> with_folders(std::vector<std::string> args, const std::string& bulletins,
                                      const std::string& config) {
  // Skips the command and its options, where --keep takes a value with it: in {after-toss, --keep,
  // 7, LOG} the index goes from 1 to 3, and the folders land before LOG.
  size_t at = 1;
  while (at < args.size() && args[at].compare(0, 2, "--") == 0) at += args[at] == "--keep" ? 2 : 1;
  // A closing --keep without its value, or an empty list, leaves the index past the end; min then
  // appends.
  args.insert(args.begin() + std::min(at, args.size()), {bulletins, config});
  return args;
}

size_t toss_sections(const std::string& report) {
  size_t sections = 0;
  for (size_t at = report.find("[KEL-TOS]"); at != std::string::npos;
       at = report.find("[KEL-TOS]", at + 1))
    ++sections;
  return sections;
}

// Named as the system names the folder, links resolved: as kelday names its
// files in full, and as the shim's trace shows them.
void Board::place(const std::string& in, bool make) {
  char real[PATH_MAX];
  // Needs the folder to exist; if it can't be resolved, the name stays as given.
  root = realpath(in.c_str(), real) ? real : in;
  bulletins = root + "/bbs";
  config = root + "/config";
  logs = root + "/log";
  log = logs + "/TOSS.LOG";
  // A board that is found gets its names only, and its files stay as they are.
  if (!make) return;
  // An existing folder fails the test, so a board is made once in a root.
  for (const std::string& d : {bulletins, config, logs}) EXPECT_EQ(mkdir(d.c_str(), 0755), 0) << d;
  for (const char* f : {"areas.cfg", "names.cfg"})
    write_file(config + "/" + f, read_file(SOURCE_DIR "/examples/" + std::string(f)));
}

std::vector<std::string> Board::args(const std::vector<std::string>& given) const {
  // The short names hold because each step runs in root.
  return steps_ == Steps::kForTables ? with_folders(given, "bbs", "config")
                                     : with_folders(given, bulletins, config);
}

const Clock& Board::clock_of(const Clock& given, const std::vector<std::string>& args) const {
  // Static, as a reference to it is returned.
  static const Clock kFifth = march(5);
  // The time alone decides: a clock with a zone but no time counts as not given.
  if (!given.shows.empty()) return given;
  return steps_ == Steps::kForTables ? shim_clock(args) : kFifth;
}

RunOptions Board::options(const Clock& clock, RunOptions base) const {
  base.clock = clock.shows;
  base.capture_stderr = true;
  base.env.push_back("PATH=" + path);
  if (!clock.zone.empty()) base.env.push_back(clock.zone);
  return base;
}

RunResult Board::step(const std::vector<std::string>& given, const Clock& clock,
                      const RunOptions& base) const {
  return run_tool(KELDAY_EXE, args(given), root, options(clock_of(clock, given), base));
}

StartedRun Board::start(const std::vector<std::string>& given, const Clock& clock) const {
  return start_tool(KELDAY_EXE, args(given), root, options(clock_of(clock, given)));
}

RunResult Board::event(const Clock& clock, const std::vector<std::string>& options) const {
  static const Clock kSixth = march(6, "00:05:00");
  std::vector<std::string> args = {"daily-event"};
  args.insert(args.end(), options.begin(), options.end());
  // For tables the empty clock goes on to step, where clock_of finds daily-event among the
  // arguments and takes the event's clock.
  return step(args, clock.shows.empty() && steps_ == Steps::kInFull ? kSixth : clock);
}

std::string Board::totals() const {
  const std::string summary = bulletin("DAILY.ASC");
  const size_t from = summary.find("The BBS received");
  // Without a CR the count is huge, and substr stops at the end of the text.
  return from == std::string::npos ? "" : summary.substr(from, summary.find('\r', from) - from);
}

std::vector<std::string> Board::waiting() const {
  std::vector<std::string> tosses;
  if (!exists(spool())) return tosses;
  // Passes over the archive, which lies in the same folder.
  for (const auto& e : entries(spool()))
    if (e.compare(0, 5, "toss-") == 0) tosses.push_back(e);
  return tosses;
}

std::string Board::archive() const {
  std::string all;
  const std::string a = spool() + "/archive";
  if (!exists(a)) return all;
  for (const auto& day : entries(a)) {
    if (!std::filesystem::is_directory(a + "/" + day)) {
      all += read_file(a + "/" + day);  // the archive of the routine before
      continue;
    }
    for (const auto& toss : entries(a + "/" + day)) all += read_file(a + "/" + day + "/" + toss);
  }
  return all;
}

void Board::add_bases(const std::vector<std::string>& areas) const {
  std::string list = "address 2:201/329\r\n";
  EXPECT_EQ(mkdir((root + "/msg").c_str(), 0755), 0);
  for (const std::string& area : areas) {
    EXPECT_EQ(mkdir((root + "/msg/" + area).c_str(), 0755), 0) << area;
    // The folder is listed in full, from root.
    list += area + " msg " + root + "/msg/" + area + "\r\n";
  }
  write_file(config + "/bases.cfg", list);
}

void Board::store(const std::string& area, int number, bool own) const {
  // The header stays 190 bytes long: each replace puts in as many bytes as it takes out.
  std::string m(190, '\0');
  m.replace(0, 4, "Poet");
  m.replace(72, 5, "Hello");
  // Message 3 gets the id 1003, so ids differ within an area; the own address is the one add_bases
  // lists.
  m += "\x01MSGID: " + std::string(own ? "2:201/329" : "2:201/100") + " " +
       std::to_string(1000 + number) + "\rText\r";
  m += '\0';
  const std::string path = root + "/msg/" + area + "/" + std::to_string(number) + ".msg";
  write_file(path, m);
  EXPECT_TRUE(set_modified(path, time(nullptr) - 60)) << path;
}

}  // namespace kel_test
