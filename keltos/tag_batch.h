// A batch of area tags and the automaton that finds all of them in one pass
// over the log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dos_text.h"

namespace kel {

// Memory a batch may take: its tags, their trie and the automaton. A large
// hub's 20,000 echo tags, the benchmark's, take about 90% of it.
inline constexpr size_t kTagBatchBudget = 3 << 19;

// Tags in list order, searched together with an Aho-Corasick automaton whose
// states keep their children side by side and fall back along their failure
// links, 17 bytes a state, with rows of all bytes for the start and the
// states one byte below it. Memory stays within the budget whatever the log.
class TagBatch {
 public:
  explicit TagBatch(size_t budget = kTagBatchBudget) : budget(budget) { clear(); }

  // Adds a non-empty tag without CR or LF; returns false, adding nothing,
  // when the batch would outgrow its budget.
  bool add(std::string_view tag);
  size_t size() const { return ends.size(); }
  std::string_view tag(size_t i) const;
  void clear();

  // Counts for each tag the lines of log that contain it, each line once,
  // reading log once from where it stands to its end. counts[i] is the
  // count of tag(i).
  void count(DosInput& log, std::vector<int64_t>& counts);

  // A node of the tags' trie, made as the tags come: its first child, and
  // its next sibling with the byte that leads to it.
  struct Node {
    uint32_t child;
    uint32_t sibling_byte;  // sibling << 8 | byte
    uint32_t sibling() const { return sibling_byte >> 8; }
    unsigned char byte() const { return static_cast<unsigned char>(sibling_byte); }
  };

 private:
  size_t budget;
  // The tags, one after the other; tag i ends at ends[i].
  std::string text;
  std::vector<uint32_t> ends;
  std::vector<Node> trie;  // empty once counted, until it is needed again
  size_t first_bytes;      // the distinct bytes that tags begin with

  // The node where tag leaves the trie, and how many of its bytes lead
  // there.
  std::pair<uint32_t, size_t> follow(std::string_view tag) const;
  // Adds the nodes of rest below node.
  void extend(uint32_t node, std::string_view rest);
  void make_trie();

  // What the batch takes with that many nodes, first bytes, tags and tag
  // bytes.
  static size_t cost(size_t nodes, size_t firsts, size_t tags, size_t bytes);
};

}  // namespace kel
