// The prune_edges step: the edges of one type for which the predicate holds
// (non-zero or NaN) are removed; every other edge stays.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/engine/flow_exec/pruned_graph.hpp"
#include "core/engine/flow_exec/transform_steps.hpp"
#include "core/engine/graph/edge_sieve.hpp"
#include "core/engine/run_limits/run_limits.hpp"
#include "util/road_counts.hpp"

namespace nivorel::engine::flow_exec {
namespace {

using expr_eval::PrunePredicate;

// Ascending; base order is usually id order already, and the check is
// cheaper than a sort of a sorted list.
void sort_ids(std::span<graph::EdgeId> ids) {
  if (!std::ranges::is_sorted(ids)) std::ranges::sort(ids);
}

// Evaluates the predicate for each candidate in order, a batch of edges at
// a time; a batch it does not answer whole is evaluated edge by edge, which
// gives the exact values and the first error. Either way each edge is
// polled for before its value is used, in order (a batch only reads the
// graph). `scratch` holds predicate.batch_scratch() doubles.
// `batch_at(first, count, scratch)` evaluates a batch;
// `id_at(i)` is candidate i's id; `decided(i, kept)` is told each
// candidate's fate, in order, and may fail.
template <class BatchAt, class IdAt, class Decided>
errors::ExecResult<void> decide(const PrunePredicate& predicate, const graph::BeliefGraph& graph,
                                run_limits::Poller& poll, std::span<double> scratch, std::size_t count,
                                BatchAt&& batch_at, IdAt&& id_at, Decided&& decided) {
  for (std::size_t first = 0; first < count; first += PrunePredicate::kBatchEdges) {
    const std::size_t size = std::min(PrunePredicate::kBatchEdges, count - first);
    const bool batched = !scratch.empty() && batch_at(first, size, scratch);
    if (batched) {
      NIVOREL_ROAD("prune-predicate.batch");
    } else {
      NIVOREL_ROAD("prune-predicate.edge-by-edge");
    }
    for (std::size_t i = 0; i < size; ++i) {
      NIVOREL_TRY(poll());
      double value = 0.0;
      if (batched) {
        value = scratch[i];
      } else {
        NIVOREL_ASSIGN_OR_RETURN(value, predicate.eval(graph, id_at(first + i)));
      }
      // Exactly zero (either sign) keeps the edge; NaN removes it.
      NIVOREL_TRY(decided(first + i, value == 0.0));
    }
  }
  return {};
}

// The road of a graph without pending changes whose edges are stored in
// ascending id order (as graphs built from evidence and pruned ones are):
// base order is then the order candidates are evaluated in, so one walk
// over the stored edges finds the candidates a batch at a time, evaluates
// each batch while its records are at hand, and hands every edge to the
// sieve as it is decided.
errors::ExecResult<graph::BeliefGraph> prune_stored(const PrunePredicate& predicate, graph::BeliefGraph taken,
                                                    std::string_view edge_type) {
  NIVOREL_ROAD("prune.one-walk");
  graph::EdgeSieve sieve(std::move(taken));
  const graph::BeliefGraph& graph = sieve.graph();
  const graph::BeliefGraphInner& base = sieve.source();
  const auto n = static_cast<std::uint32_t>(base.edge_count());
  // A base interns each text once: edges of the type carry its symbol.
  const std::optional<graph::Sym> wanted = base.strings().find(edge_type);
  // The walk polls once per block of edges, besides once per candidate.
  constexpr std::uint32_t kScanBlock = 1u << 14;
  std::array<std::uint32_t, PrunePredicate::kBatchEdges> batch{};
  std::size_t size = 0;
  // The kept edges not yet handed to the sieve: [run, next position).
  std::uint32_t run = 0;
  run_limits::Poller poll;
  std::vector<double> scratch(predicate.batch_scratch());
  // Hands the kept edges [run, end) to the sieve, a block at a time with a
  // poll before each: a run may span most of a large graph.
  auto keep_run = [&](std::uint32_t end) -> errors::ExecResult<void> {
    constexpr std::uint32_t kBlock = 1u << 14;
    while (end - run > kBlock) {
      NIVOREL_TRY(poll(kBlock));
      sieve.keep_run(run, run + kBlock);
      run += kBlock;
    }
    sieve.keep_run(run, end);
    return {};
  };
  auto flush = [&]() -> errors::ExecResult<void> {
    const std::span<const std::uint32_t> positions(batch.data(), size);
    size = 0;
    return decide(
        predicate, graph, poll, scratch, positions.size(),
        [&](std::size_t first, std::size_t count, std::span<double> out) {
          return predicate.eval_batch_stored(graph, positions.subspan(first, count), out);
        },
        [&](std::size_t i) { return base.stored_edge_at(positions[i]).id; },
        [&](std::size_t i, bool kept) -> errors::ExecResult<void> {
          // A removed candidate ends the run of kept edges before it.
          if (kept) return {};
          NIVOREL_TRY(keep_run(positions[i]));
          run = positions[i] + 1;
          return {};
        });
  };
  if (wanted) {
    for (std::uint32_t pos = 0; pos < n; ++pos) {
      if (pos % kScanBlock == 0) NIVOREL_TRY(poll(kScanBlock));
      if (base.stored_edge_at(pos).type() != *wanted) continue;
      batch[size++] = pos;
      if (size == batch.size()) NIVOREL_TRY(flush());
    }
    NIVOREL_TRY(flush());
  }
  NIVOREL_TRY(keep_run(n));
  return sieve.finish();
}

}  // namespace

errors::ExecResult<graph::BeliefGraph> prune_edges(const flow::TransformIR::PruneEdges& step,
                                                   const PrunePredicate& predicate,
                                                   graph::BeliefGraph graph) {
  if (graph.compacted() && graph.base().edge_ids_ascending()) {
    return prune_stored(predicate, std::move(graph), step.edge_type);
  }
  NIVOREL_ROAD("prune.general");
  ClassifiedEdges split = classify_edges(graph, step.edge_type);
  sort_ids(split.candidates);
  const auto others = static_cast<std::ptrdiff_t>(split.keep.size());
  const std::span<const graph::EdgeId> candidates(split.candidates);
  run_limits::Poller poll;
  std::vector<double> scratch(predicate.batch_scratch());
  NIVOREL_TRY(decide(
      predicate, graph, poll, scratch, candidates.size(),
      [&](std::size_t first, std::size_t size, std::span<double> out) {
        return predicate.eval_batch(graph, candidates.subspan(first, size), out);
      },
      [&](std::size_t i) { return candidates[i]; },
      [&](std::size_t i, bool kept) -> errors::ExecResult<void> {
        if (kept) split.keep.push_back(candidates[i]);
        return {};
      }));
  // The kept candidates are ascending already: sorting the other edges
  // and merging the two runs orders the whole list.
  const auto middle = split.keep.begin() + others;
  sort_ids(std::span<graph::EdgeId>(split.keep.begin(), middle));
  std::inplace_merge(split.keep.begin(), middle, split.keep.end());
  // A graph no other graph shares loses its edges where it is; a shared one
  // is left to its sharers and a new graph is built.
  if (graph.base_is_shared()) return rebuild_pruned_graph(graph, split.keep);
  NIVOREL_TRY(graph.keep_only_edges(split.keep));
  NIVOREL_ROAD("prune-general.in-place");
  return graph;
}

}  // namespace nivorel::engine::flow_exec
