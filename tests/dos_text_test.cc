#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "console.h"
#include "dos_text.h"
#include "memory_input.h"
#include "reference.h"
#include "tool_run.h"

using kel::kBlockSize;
using kel_test::MemoryInput;
using kel_test::same_bytes;

namespace {

std::vector<std::string> all_lines(kel::DosInput& in) {
  std::vector<std::string> lines;
  std::string line;
  while (kel::read_line(in, line)) lines.push_back(line);
  return lines;
}

using Lines = std::vector<std::string>;

TEST(ReadLine, DosTextRules) {
  struct Case {
    std::string input;
    Lines lines;
  } cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"", {}},
      {"\r\n\r\n", {"", ""}},
      {"a\rb\r\n", {"ab"}},          // a CR is dropped wherever it stands
      {"a\r\r\nb", {"a", "b"}},
      {"x\r", {"x"}},
      {"\r", {}},
      {"a\x1A\r\nb\r\n", {"a"}},     // Ctrl-Z ends the data
      {"\x1A" "a\r\n", {}},
      {"  x \t\r\n", {"  x \t"}},    // blanks and tabs belong to the line
      {std::string("a\0b\r\n", 5), {std::string("a\0b", 3)}},
  };
  for (const auto& c : cases) {
    MemoryInput m(c.input);
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(all_lines(m.in), c.lines) << kel_test::escaped(c.input);
  }
}

// An input whose Ctrl-Z ends nothing, as a log that holds other systems'
// text: the Ctrl-Z is a byte of its line, or of its word, and the CR rules
// stay, in blocks of every size.
TEST(ReadLine, ACtrlZThatEndsNothingIsAByte) {
  struct Case {
    std::string input;
    Lines lines;
    std::vector<std::string> words;
  } cases[] = {
      {"a\x1A\r\nb\r\n", {"a\x1A", "b"}, {"a\x1A", "b"}},
      {"\x1A" "a\r\n\x1A", {"\x1A" "a", "\x1A"}, {"\x1A" "a", "\x1A"}},
      {"x\r\x1A\r\n", {"x\x1A"}, {"x\x1A"}},
      {"A\x1A B\x1A\x1A", {"A\x1A B\x1A\x1A"}, {"A\x1A", "B\x1A\x1A"}},
  };
  for (const auto& c : cases) {
    for (size_t block : {size_t{1}, size_t{2}, kBlockSize}) {
      MemoryInput m(c.input);
      ASSERT_TRUE(m.ok);
      m.in.ctrl_z_ends = false;
      m.in.block = block;
      kel::begin_pass(m.in, true);
      EXPECT_EQ(all_lines(m.in), c.lines) << kel_test::escaped(c.input) << ", block " << block;
      kel::begin_pass(m.in, false);
      kel::Word w;
      std::vector<std::string> words;
      while (kel::read_word(m.in, w)) words.emplace_back(w.view());
      EXPECT_EQ(words, c.words) << kel_test::escaped(c.input) << ", block " << block;
    }
  }
}

TEST(ReadLine, LinesAcrossBlocksStayWhole) {
  const std::string huge(3 * kBlockSize + 7, 'x');
  // A CR LF split by the block boundary, and a lone CR just before it.
  std::string split(kBlockSize - 1, 'a');
  split += "\r\nb\r";
  split.resize(2 * kBlockSize - 1, 'c');
  split += "\ry\r\n";
  struct Case {
    std::string input;
    Lines lines;
  } cases[] = {
      {huge + "\r\nend", {huge, "end"}},
      {huge, {huge}},
      {split,
       {std::string(kBlockSize - 1, 'a'),
        "b" + std::string(kBlockSize - 4, 'c') + "y"}},
  };
  for (const auto& c : cases) {
    MemoryInput m(c.input);
    ASSERT_TRUE(m.ok);
    Lines got = all_lines(m.in);
    ASSERT_EQ(got.size(), c.lines.size());
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_TRUE(got[i] == c.lines[i]) << "line " << i << " has "
                                        << got[i].size() << " bytes";
  }
}

TEST(ReadWord, SplitsAtWhiteSpace) {
  struct Case {
    std::string input;
    std::vector<std::string> words;
  } cases[] = {
      {"  SYSOP\tTECH\r\nNET", {"SYSOP", "TECH", "NET"}},
      {"\v\f x \r\n", {"x"}},
      {"A\rB", {"AB"}},  // the CR is dropped before words are made
      {"A\x1A B", {"A"}},
      {"", {}},
      {" \r\n\t", {}},
      {std::string(kBlockSize - 2, ' ') + "split", {"split"}},
      {std::string(kBlockSize - 2, 'a') + " b", {std::string(kBlockSize - 2, 'a'), "b"}},
  };
  for (const auto& c : cases) {
    MemoryInput m(c.input);
    ASSERT_TRUE(m.ok);
    kel::Word w;
    std::vector<std::string> got;
    while (kel::read_word(m.in, w)) got.emplace_back(w.view());
    ASSERT_EQ(got.size(), c.words.size()) << kel_test::escaped(c.input.substr(0, 40));
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i], c.words[i].substr(0, kel::kWordMax));
  }
}

TEST(ReadWord, LongWordIsOneWordMarkedTooLong) {
  MemoryInput m(std::string(300, 'W') + " next");
  ASSERT_TRUE(m.ok);
  kel::Word w;
  ASSERT_TRUE(kel::read_word(m.in, w));
  EXPECT_TRUE(w.too_long);
  EXPECT_EQ(w.len, kel::kWordMax);
  ASSERT_TRUE(kel::read_word(m.in, w));
  EXPECT_FALSE(w.too_long);
  EXPECT_EQ(w.view(), "next");
}

// Every pass reads the same data, from a file as from a pipe, whose data the
// first pass keeps for the others: in memory, and beyond a block in a
// scratch file; all of it when a Ctrl-Z ends nothing.
TEST(Passes, EachPassReadsTheSameDataAlsoFromAPipe) {
  std::string big;
  for (int i = 0; i < 30000; ++i) big += "line " + std::to_string(i) + "\r\n";
  // What follows a Ctrl-Z stays in the pipe, which must hold it.
  const std::string kinds[] = {"one\r\ntwo\r\n\x1Ahidden\r\n", big + "\x1Ahidden\r\n"};
  for (const std::string& bytes : kinds) {
    for (bool ctrl_z_ends : {true, false}) {
      const Lines expected = kel_test::reference_lines(bytes, ctrl_z_ends);
      for (size_t block : {kBlockSize, size_t{7}}) {
        MemoryInput file(bytes);
        ASSERT_TRUE(file.ok);
        kel_test::TempDir dir;
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::thread writer([&] {
          EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
          close(fds[1]);
        });
        kel::DosInput piped;
        const std::string path = "/proc/self/fd/" + std::to_string(fds[0]);
        ASSERT_TRUE(kel::open_input(piped, path.c_str(), "%s"));
        close(fds[0]);
        const std::string beside = dir / "bulletin";
        piped.copy_beside = beside.c_str();
        for (kel::DosInput* in : {&file.in, &piped}) {
          in->block = block;
          in->ctrl_z_ends = ctrl_z_ends;
          for (int pass = 0; pass < 3; ++pass) {
            kel::begin_pass(*in, pass < 2);
            EXPECT_EQ(all_lines(*in), expected)
                << (in == &piped ? "pipe" : "file") << ", pass " << pass << ", block " << block
                << (ctrl_z_ends ? "" : ", Ctrl-Z a byte");
          }
        }
        writer.join();
        EXPECT_EQ(kel_test::entries(dir.path), std::vector<std::string>{})
            << "the copy has no name";
      }
    }
  }
}

TEST(OpenInput, RefusesDirectoriesAndMissingFiles) {
  kel::DosInput in;
  EXPECT_FALSE(kel::open_input(in, "/", ""));
  EXPECT_FALSE(kel::open_input(in, "/nonexistent/file", ""));
}

TEST(PutText, WritesEveryLineEndAsCrLf) {
  struct Case {
    std::string text, bytes;
  } cases[] = {
      {"a\nb", "a\r\nb"},
      {"\n\n", "\r\n\r\n"},
      {"", ""},
      {"no end", "no end"},
      {std::string("\0\n", 2), std::string("\0\r\n", 3)},
  };
  for (const auto& c : cases) {
    char* data = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&data, &size);
    ASSERT_TRUE(kel::put_text(f, c.text));
    fclose(f);
    EXPECT_TRUE(same_bytes(c.bytes, std::string(data, size)));
    free(data);
  }
}

// A rewound input reads the file as it is now, not as it was read before.
TEST(ReadLine, RewindReadsTheFileAsItIsNow) {
  kel_test::TempDir dir;
  const std::string path = dir / "log";
  kel_test::write_file(path, "one\r\n\x1Atwo\r\n");
  kel::DosInput in;
  ASSERT_TRUE(kel::open_input(in, path.c_str(), "%s"));
  kel::begin_pass(in, true);
  EXPECT_EQ(all_lines(in), (Lines{"one"}));
  kel::begin_pass(in, true);
  EXPECT_EQ(all_lines(in), (Lines{"one"}));
  kel_test::write_file(path, "one\r\nt\rwo\r\n");
  kel::begin_pass(in, false);
  EXPECT_EQ(all_lines(in), (Lines{"one", "two"}));
}

TEST(DosOutput, WritesCrLfFromItsOffset) {
  kel_test::TempDir dir;
  const std::string path = dir / "out";
  kel_test::write_file(path, "0123456789");
  int fd = kel::open_update(path.c_str());
  ASSERT_GE(fd, 0);
  static kel::DosOutput out;
  kel::FileInfo info;
  ASSERT_TRUE(kel::file_info(fd, info));
  kel::start_output(out, fd, info, "out", "%s");
  out.offset = 4;
  out.put("a\nb");
  // more than one buffer, so that the flush in the middle is crossed too
  const std::string big(sizeof out.buf + 3, 'x');
  out.put_raw(big.data(), big.size());
  out.flush();
  kel::close_file(fd);
  EXPECT_TRUE(same_bytes("0123a\r\nb" + big, kel_test::read_file(path)));
}

}  // namespace
