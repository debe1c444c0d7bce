#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "dos_text.h"
#include "memory_input.h"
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

TEST(ReadLine, RewindReadsTheSameDataAgain) {
  MemoryInput m("one\r\ntwo\r\n\x1Ahidden\r\n");
  ASSERT_TRUE(m.ok);
  Lines first = all_lines(m.in);
  kel::rewind_input(m.in);
  EXPECT_EQ(all_lines(m.in), first);
  EXPECT_EQ(first, (Lines{"one", "two"}));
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
  EXPECT_EQ(all_lines(in), (Lines{"one"}));
  kel::rewind_input(in);
  EXPECT_EQ(all_lines(in), (Lines{"one"}));
  kel_test::write_file(path, "one\r\nt\rwo\r\n");
  kel::rewind_input(in);
  EXPECT_EQ(all_lines(in), (Lines{"one", "two"}));
}

TEST(DosOutput, WritesCrLfFromItsOffset) {
  kel_test::TempDir dir;
  const std::string path = dir / "out";
  kel_test::write_file(path, "0123456789");
  int fd = kel::open_update(path.c_str());
  ASSERT_GE(fd, 0);
  static kel::DosOutput out;
  out.fd = fd;
  out.offset = 4;
  out.put("a\nb");
  // more than one buffer, so that the flush in the middle is crossed too
  const std::string big(sizeof out.buf + 3, 'x');
  out.put_raw(big.data(), big.size());
  out.flush();
  kel::close_file(fd);
  EXPECT_TRUE(same_bytes("0123a\r\nb" + big, kel_test::read_file(path)));
  EXPECT_EQ(out.reach, static_cast<int64_t>(4 + 4 + big.size()));
}

}  // namespace
