// A batch of area tags and the automaton that finds all of them in one pass
// over the log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dos_text.h"

namespace kel {

// Memory a batch may take: its tags, their trie and the automaton's table.
// The benchmark's 2000 echo tags take about 60% of it.
inline constexpr size_t kTagBatchBudget = 1 << 20;

// Tags in list order, searched together with an Aho-Corasick automaton over
// byte classes. Memory stays within the budget whatever the log.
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

  // A node of the tags' trie: children as sibling lists.
  struct Node {
    uint32_t first_child, next_sibling;
    unsigned char byte;
  };

 private:
  size_t budget;
  // The tags, one after the other; tag i ends at ends[i].
  std::string text;
  std::vector<size_t> ends;
  // The trie of the tags, and where each tag ends.
  std::vector<Node> trie;
  std::vector<uint32_t> tag_node;
  bool used[256];  // bytes that occur in a tag
  size_t byte_kinds = 0;

  // What the batch takes with that many nodes, byte kinds, tags and tag bytes.
  size_t cost(size_t nodes, size_t kinds, size_t tags, size_t bytes) const;
};

}  // namespace kel
