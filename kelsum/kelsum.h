// The daily summary tool: adds up, per area name, the counts that the toss
// report tool's ASCII bulletin holds, and rewrites two summary bulletins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dos_text.h"

namespace kel {

// Memory a batch of names may take.
inline constexpr size_t kNameBatchBudget = 4 << 20;

// Area names in list order, held in a hash table, and the sum of each after
// a pass over the toss report. An empty batch takes any name; a fuller one
// stays within its budget.
class NameBatch {
 public:
  explicit NameBatch(size_t budget = kNameBatchBudget) : budget(budget) {}

  // Adds a name; returns false, adding nothing, when the batch is full.
  // The name's text must have 16 bytes that may be read, as a Word has.
  bool add(const Word& name);
  size_t size() const { return order.size(); }
  std::string_view name(size_t i) const;
  int64_t sum(size_t i) const;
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
  // One distinct name: two loads of its bytes, which tell the whole of a
  // name of up to 16 bytes, where all of them are in text, and its sum. A
  // lookup that finds such a name reads one cache line of the entries.
  struct alignas(32) Entry {
    uint64_t lo, hi;
    int64_t sum;
    uint32_t begin;
    uint32_t len;
  };
  class Pass;  // a pass over the report

  size_t budget;
  std::string text;
  std::vector<Entry> distinct;
  std::vector<uint32_t> order;  // the list: an entry, or kNoName for a name
                                // too long to match anything
  // The hash table: a slot holds an entry and, above it, the entry's hash.
  std::vector<uint64_t> slots;

  static constexpr uint32_t kNoName = 0xFFFFFFFF;
  static constexpr uint64_t kEmpty = ~uint64_t{0};
  // The entry of the word of n bytes at word, of which 16 may be read, or
  // kNoName.
  uint32_t find(const char* word, size_t n) const;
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
