// Neighbour lists: variables whose edges share (source node, edge type) or
// (destination node, edge type) are neighbours; the reverse index pairs each
// slot with the slot of the message travelling the other way.
#include <algorithm>
#include <optional>
#include <string>

#include "core/engine/belief_propagation/loopy_bp.hpp"
#include "core/engine/belief_propagation/messages.hpp"
#include "core/engine/run_limits/run_limits.hpp"

namespace nivorel::engine::belief_propagation {
namespace {

// A group key: node in the high word, then the type symbol (below 2^31) and
// the role in the lowest bit (0 source, 1 destination), so that the two
// roles of one node never share a group.
struct Member {
  std::uint64_t key;
  std::uint32_t variable;
};

std::uint64_t group_key(graph::NodeId node, graph::Sym type, unsigned role) {
  return (std::uint64_t{node.value} << 32) | (std::uint64_t{type} << 1) | role;
}

// Members sorted by (key, variable): each run of one key is a group with its
// members ascending.
std::vector<Member> sorted_members(std::span<const EdgeVariable> variables) {
  std::vector<Member> members;
  members.reserve(2 * variables.size());
  for (std::size_t i = 0; i < variables.size(); ++i) {
    const EdgeVariable& v = variables[i];
    auto idx = static_cast<std::uint32_t>(i);
    members.push_back({group_key(v.src, v.type, 0), idx});
    members.push_back({group_key(v.dst, v.type, 1), idx});
  }
  std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
    return a.key != b.key ? a.key < b.key : a.variable < b.variable;
  });
  return members;
}

template <class F>
void for_each_group(const std::vector<Member>& members, F&& f) {  // f(begin, end)
  for (std::size_t i = 0; i < members.size();) {
    std::size_t end = i + 1;
    while (end < members.size() && members[end].key == members[i].key) ++end;
    f(i, end);
    i = end;
  }
}

// The node as the evidence that made it names it.
std::string node_text(const graph::BeliefGraph& graph, graph::NodeId node) {
  const std::optional<graph::NodeView> view = graph.node(node);
  const std::optional<std::string_view> name = graph.node_name(node);
  if (!view || !name) return graph::debug_text(node);
  return util::format(msg::kNodeName, view->label(), *name);
}

// `slot_budget` slots fit in what the budget leaves after `others` bytes.
errors::ExecError over_budget(const graph::BeliefGraph& graph, const std::vector<Member>& members,
                              std::uint64_t slot_budget, std::uint64_t working_memory_budget,
                              std::uint64_t others) {
  std::size_t best_begin = 0;
  std::size_t best_size = 0;
  for_each_group(members, [&](std::size_t b, std::size_t e) {
    if (e - b > best_size) {
      best_begin = b;
      best_size = e - b;
    }
  });
  std::uint64_t key = members[best_begin].key;
  graph::NodeId node(static_cast<std::uint32_t>(key >> 32));
  auto type = static_cast<graph::Sym>((key & 0xffffffffu) >> 1);
  const char* role = (key & 1) == 0 ? "leaving" : "entering";
  return errors::error(errors::Validation, msg::kNeighborBudget, slot_budget,
                       working_memory_budget / run_limits::kMiB, kBytesPerSlot,
                       run_limits::held_by_others(others), best_size,
                       graph.base().strings().text(type), role, node_text(graph, node));
}

}  // namespace

errors::ExecResult<NeighborLists> build_neighbor_lists(const graph::BeliefGraph& graph,
                                                       std::span<const EdgeVariable> variables,
                                                       std::uint64_t working_memory_budget) {
  std::vector<Member> members = sorted_members(variables);

  // Slots before duplicates are dropped: k - 1 per member of a group of k.
  // Counted before anything is allocated, stopping past the budget: the
  // working memory it allows, and slot positions that fit in 32 bits.
  const std::uint64_t slot_budget =
      std::min<std::uint64_t>(working_memory_budget / kBytesPerSlot, 0xffffffffu);
  std::uint64_t needed = 0;
  std::vector<std::uint32_t> counts(variables.size() + 1, 0);
  for_each_group(members, [&](std::size_t b, std::size_t e) {
    std::uint64_t k = e - b;
    if (k < 2 || needed > slot_budget) return;
    needed += k * (k - 1);
    if (needed > slot_budget) return;
    for (std::size_t m = b; m < e; ++m) counts[members[m].variable] += static_cast<std::uint32_t>(k - 1);
  });
  if (needed > slot_budget) {
    return util::fail(
        over_budget(graph, members, slot_budget, working_memory_budget, run_limits::reserved_total()));
  }
  // The slots' share of the process's working memory, held until the lists
  // and the messages are gone.
  NeighborLists lists;
  std::uint64_t others = 0;
  if (!lists.memory.grow(needed * kBytesPerSlot, working_memory_budget, &others)) {
    const std::uint64_t left = others < working_memory_budget ? working_memory_budget - others : 0;
    return util::fail(over_budget(graph, members, std::min(left / kBytesPerSlot, slot_budget),
                                  working_memory_budget, others));
  }
  lists.offsets.assign(variables.size() + 1, 0);
  for (std::size_t i = 0; i < variables.size(); ++i) {
    lists.offsets[i + 1] = lists.offsets[i] + counts[i];
  }
  lists.neighbors.resize(lists.offsets.back());
  std::vector<std::uint32_t>& fill = counts;  // reused as the next free position
  for (std::size_t i = 0; i < variables.size(); ++i) fill[i] = lists.offsets[i];
  run_limits::Poller poll;
  for_each_group(members, [&](std::size_t b, std::size_t e) {
    if (e - b < 2) return;
    for (std::size_t m = b; m < e; ++m) {
      if (poll.stop_requested(e - b)) return;  // read by status() below
      std::uint32_t& at = fill[members[m].variable];
      for (std::size_t o = b; o < e; ++o) {
        if (o != m) lists.neighbors[at++] = members[o].variable;
      }
    }
  });
  members = {};
  NIVOREL_TRY(run_limits::status());

  // Sort each list and drop repeats (two edges sharing both their source and
  // their destination group are neighbours once), compacting in place.
  std::uint32_t out = 0;
  for (std::size_t i = 0; i < variables.size(); ++i) {
    NIVOREL_TRY(poll(lists.offsets[i + 1] - lists.offsets[i] + 1));
    auto first = lists.neighbors.begin() + lists.offsets[i];
    auto last = lists.neighbors.begin() + lists.offsets[i + 1];
    std::sort(first, last);
    last = std::unique(first, last);
    lists.offsets[i] = out;
    for (auto it = first; it != last; ++it) lists.neighbors[out++] = *it;
  }
  lists.offsets[variables.size()] = out;
  lists.neighbors.resize(out);
  lists.neighbors.shrink_to_fit();
  return lists;
}

errors::ExecResult<void> build_reverse_neighbor_index(NeighborLists& lists) {
  lists.reverse.assign(lists.slot_count(), 0);
  run_limits::Poller poll;
  for (std::size_t i = 0; i < lists.variable_count(); ++i) {
    NIVOREL_TRY(poll(lists.end(i) - lists.begin(i) + 1));
    for (std::uint32_t s = lists.begin(i); s < lists.end(i); ++s) {
      std::uint32_t j = lists.neighbors[s];
      auto first = lists.neighbors.begin() + lists.begin(j);
      auto last = lists.neighbors.begin() + lists.end(j);
      auto it = std::lower_bound(first, last, static_cast<std::uint32_t>(i));
      if (it == last || *it != i) {
        return errors::fail(errors::Internal, msg::kInconsistentNeighbors);
      }
      lists.reverse[s] = static_cast<std::uint32_t>(it - lists.neighbors.begin());
    }
  }
  return {};
}

}  // namespace nivorel::engine::belief_propagation
