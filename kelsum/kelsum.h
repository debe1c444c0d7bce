// The daily summary tool: adds up, per area name, the counts that the toss
// report tool's ASCII bulletin holds, and rewrites two summary bulletins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dos_text.h"

namespace kel {

// Memory a batch of names may take; the table of a report's words may take
// a quarter of it more, and no more than a table of the batch's names.
inline constexpr size_t kNameBatchBudget = 4 << 20;

// A word as a table looks it up: its bytes, of which 16 may be read, and
// their loads and hash.
struct WordKey {
  const char* text;
  size_t len;
  uint64_t lo, hi;  // the first 16 bytes, zero-padded
  uint32_t hash;
};

// Words of up to kWordMax bytes, each with a sum, in a hash table. It keeps
// a copy of each word longer than 16 bytes, or, made on bytes that outlast
// it, their place there.
class WordSums {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFF;
  explicit WordSums(const char* held = nullptr) : held(held) {}
  // The entry of a word, or kNone.
  uint32_t find(const WordKey& key) const {
    if (slots.empty()) return kNone;
    const size_t mask = slots.size() - 1;
    for (size_t i = key.hash;; ++i) {
      const uint64_t slot = slots[i & mask];
      if (slot == kEmpty) return kNone;
      if (slot >> 32 != key.hash) continue;
      const auto e = static_cast<uint32_t>(slot);
      const Entry& d = entries[e];
      if (d.len != key.len || d.lo != key.lo || d.hi != key.hi) continue;
      // The loads tell the whole of a word of up to 16 bytes.
      if (key.len <= 16 || memcmp(bytes() + d.begin, key.text, key.len) == 0) return e;
    }
  }
  // A word that find did not find; on held bytes, one that lies in them.
  uint32_t insert(const WordKey& key);
  int64_t& sum(uint32_t entry) { return entries[entry].sum; }
  int64_t sum(uint32_t entry) const { return entries[entry].sum; }
  size_t size() const { return entries.size(); }
  // The memory the table takes with one more word of n bytes, its room as
  // it grows included.
  size_t bytes_with(size_t n) const;
  // The memory of a table of this many words on held bytes, given its room
  // in advance.
  static size_t bytes_for(size_t words);
  void reserve(size_t words);
  void clear();

 private:
  // One word: its loads, which tell the whole of a word of up to 16 bytes
  // (a longer one's bytes begin at begin in text or the held bytes), and
  // its sum. A lookup that
  // finds such a word reads one cache line of the entries.
  struct alignas(32) Entry {
    uint64_t lo, hi;
    int64_t sum;
    uint32_t begin;
    uint32_t len;
  };
  static size_t slots_for(size_t words);
  // The room a vector or string of this many takes as it grows by half.
  static size_t grown(size_t room, size_t need);
  void grow_slots(size_t words);
  void place(uint64_t slot);
  const char* bytes() const { return held ? held : text.data(); }

  const char* held;
  std::string text;
  std::vector<Entry> entries;
  // A slot holds an entry and, above it, the entry's hash.
  std::vector<uint64_t> slots;
  static constexpr uint64_t kEmpty = ~uint64_t{0};
};

// Area names in list order and the sum of each after a pass over the toss
// report. An empty batch takes any name; a fuller one stays within its
// budget.
class NameBatch {
 public:
  explicit NameBatch(size_t budget = kNameBatchBudget) : budget(budget) {}

  // Adds a name; returns false, adding nothing, when the batch is full.
  bool add(const Word& name);
  size_t size() const { return count; }
  // Calls report with each name, in list order, and its sum.
  void each(const std::function<void(std::string_view, int64_t)>& report) const;
  void clear();
  // Gives the batch room, in advance, for the names of a list of this many
  // bytes, within its budget: the room is taken only as names fill it, and
  // nothing is copied as it grows.
  void reserve(int64_t list_bytes);

  // Adds up, for every name, the counts that follow it as a word, reading
  // the report once from where it stands to its end. Each count word that
  // begins with "(" adds the number behind that character.
  void sum_report(DosInput& report);

 private:
  class Pass;  // a pass over the report
  // Calls f(text, len) for each name, len 0 for one too long to match.
  template <typename F>
  void each_name(F f) const;

  size_t budget;
  // The list: each name as a byte of its length, 0 for a name too long to
  // match anything, and its bytes; then kPad bytes that a load may read.
  std::vector<char> names;
  size_t used = 0, count = 0;
  // The names a table of them would take: the distinct ones, as last
  // counted, and those added since.
  size_t table_names = 0;
  size_t counted = 0;  // the names counted for distinct ones
  // Counts the distinct names anew, in a table of them.
  void count_distinct();
  // A table of the distinct names on the batch's bytes, each with the sum
  // of its word in words, where words is given and holds it.
  WordSums names_table(const WordSums* words) const;
  // After a pass: the words in front of its count words that can be names,
  // each with its sum; or, where the report held too many, the names.
  WordSums sums;
  static constexpr size_t kPad = 16;
};

// Reads the area list and calls report, in list order, with each name and
// its sum, sums of zero included. Names are summed in batches that fit the
// budget, each with one pass over the toss report. A read that fails ends
// the sum, with the failure on its input (DosInput::error), and the batch it
// cut reports nothing.
void sum_names(DosInput& area_list, DosInput& toss_report, size_t budget,
               const std::function<void(std::string_view, int64_t)>& report);

// Runs the tool on its command line; returns the exit status.
int kelsum_main(int argc, char** argv);

}  // namespace kel
