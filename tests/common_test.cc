/*
 * Covers both directions of the text code: bytes read in as lines, and text and area lines written
 * out, plus the byte search. Most reading tests put their bytes in a MemoryInput, drain it through
 * all_lines and compare whole line lists; the output tests compare exact bytes. The search test
 * takes memmem as its judge, and the last test rewrites a file on disk between two reads of one
 * open input.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bulletin.h"
#include "dos_text.h"
#include "find.h"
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
  // With K for kBlockSize, the text so far has K + 3 bytes, its first CR at offset K - 1 and the
  // LF at K. Filling up to 2K - 1 adds K - 4 bytes of c, so the CR appended next is the last byte
  // of the second block and y the first of the third.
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
    // A wrong count must stop the case here, as the loop uses got's indexes on c.lines.
    // EXPECT_TRUE keeps a failure from printing several blocks of x.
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
  // Pins the content too, since two passes that both came back empty would agree with each other.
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
    // open_memstream makes data and size valid only at a flush or close, so the stream is closed
    // before they are read; the buffer is then the caller's to free.
    fclose(f);
    EXPECT_TRUE(same_bytes(c.bytes, std::string(data, size)));
    free(data);
  }
}

TEST(AreaField, CutsOrPadsToFifteen) {
  struct Case {
    std::string name, field;
  } cases[] = {
      {"SYSOP", "SYSOP          "},
      {"", "               "},
      {"EXACTLYFIFTEEN!", "EXACTLYFIFTEEN!"},
      {"SIXTEEN_CHARS_XX", "SIXTEEN_CHARS_X"},
      {std::string("A\0B", 3), std::string("A\0B            ", 15)},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(same_bytes(c.field, kel::area_field(c.name)));
}

TEST(AreaLine, PlainAndColoured) {
  const kel::AreaColours colours = {"<b>", "<n>", "<c>"};
  EXPECT_TRUE(same_bytes("\xFE SYSOP           (12 message(s) tossed)\n",
                         kel::area_line("SYSOP", 12, "message(s) tossed", nullptr)));
  // The colours go before the mark, the name and the bracket and leave the padding alone: NET
  // takes 12 blanks to fill its 15 bytes and one more before the bracket, as it would in a plain
  // line.
  EXPECT_TRUE(same_bytes("<b>\xFE <n>NET             <c>(-3 x)\n",
                         kel::area_line("NET", -3, "x", &colours)));
  EXPECT_TRUE(same_bytes("\xFE A               (9223372036854775807 x)\n",
                         kel::area_line("A", INT64_MAX, "x", nullptr)));
}

}  // namespace

namespace {

using Finder = const char* (*)(const char*, size_t, const char*, size_t);

// Every search must agree with memmem at every length of the haystack, so the
// vector loops' ends and the tail they leave are all crossed.
TEST(FindBytes, AgreesWithMemmemAtEveryLength) {
  std::vector<std::pair<const char*, Finder>> finders = {
      {"find_bytes", [](const char* h, size_t n, const char* s, size_t m) {
         return kel::find_bytes(h, n, std::string_view(s, m));
       }}};
#if defined(__x86_64__) || defined(__i386__)
  finders.push_back({"sse2", kel::find_impl::find_sse2});
  if (kel::find_impl::have_avx2()) finders.push_back({"avx2", kel::find_impl::find_avx2});
#endif
  std::mt19937 rng(7);
  std::string hay(300, ' ');
  // Only four byte values, NUL and one above 0x7F among them, so near matches are frequent; % 4
  // leaves out the literal's own terminator. The fixed seed repeats the same haystack on every
  // run.
  for (char& c : hay) c = "ab\0\xFE"[rng() % 4];
  for (size_t m = 1; m <= 70; ++m) {
    // Cut from the haystack, so the full length is sure to hold a match, while prefixes shorter
    // than m cannot.
    std::string needle = hay.substr(rng() % (hay.size() - m), m);
    for (auto [name, find] : finders) {
      if (m < 2 && std::string(name) != "find_bytes") continue;
      for (size_t n = 0; n <= hay.size(); ++n) {
        const void* want = memmem(hay.data(), n, needle.data(), m);
        ASSERT_EQ(find(hay.data(), n, needle.data(), m), want)
            << name << " needle length " << m << " haystack length " << n;
      }
    }
  }
}

}  // namespace

namespace {

// What a read learns about the file (where its Ctrl-Z stands, whether it has
// CRs to drop) must not outlive a change of the file.
TEST(Rewind, ReadsAChangedFileAfresh) {
  kel_test::TempDir dir;
  const std::string path = dir / "log";
  kel_test::write_file(path, "one\r\n\x1Atwo\r\n");
  kel::DosInput in;
  ASSERT_TRUE(kel::open_input(in, path.c_str(), "%s"));
  EXPECT_EQ(all_lines(in), (Lines{"one"}));
  kel::rewind_input(in);
  EXPECT_EQ(all_lines(in), (Lines{"one"}));
  // Both versions are 11 bytes long, so the size alone does not show the change. The Ctrl-Z at
  // offset 5 becomes a t, and a CR now stands inside the second line: a remembered end would still
  // give just "one".
  kel_test::write_file(path, "one\r\nt\rwo\r\n");
  kel::rewind_input(in);
  EXPECT_EQ(all_lines(in), (Lines{"one", "two"}));
  close(in.fd);
}

}  // namespace
