#include "core/engine/rule_exec/where/where_prefilter.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "ir/expr/ops.hpp"
#include "util/road_counts.hpp"

namespace nivorel::engine::rule_exec {
namespace {

using ast::ExprAst;
using builtins::BuiltinId;

// Reads one pattern's candidates as rows of the prepared layout: the calls
// from the values carried for the pattern, the variables the pattern does
// not bind never (the conjunct reads the pattern's only).
struct CandidateRows {
  std::span<const CarriedRead* const> carried;  // by the conjunct's call
  const RuleExpr& expr;
  std::span<const std::uint8_t> node_end;  // by node slot: 0 the source, 1 the destination
  const EdgeMatchCandidate* rows;
  std::size_t first;  // the list position of rows[0]

  graph::NodeId node(std::uint32_t slot, std::size_t row) const {
    return node_end[slot] == 0 ? rows[row].src : rows[row].dst;
  }
  graph::EdgeId edge(std::uint32_t, std::size_t row) const { return rows[row].edge; }
  double local(std::uint32_t) const { return 0.0; }
  bool call_rows(const RuleCall& c, std::span<const double* const>, std::size_t n, double* out) const {
    const CarriedRead* read = carried[expr.call_index(c)];
    if (read == nullptr) return false;  // not reached: every read of the pattern is carried
    std::copy_n(read->values.data() + first, n, out);
    return true;
  }
};

}  // namespace

std::optional<Narrowing> narrow_join(const ClauseShape& shape, std::span<const std::size_t> target,
                                     const WhereEvaluator& where, std::span<const ast::PatternItem> patterns,
                                     std::span<const CandidateList> candidates, const MatchLayout& layout,
                                     std::span<std::vector<double>> walk_probs) {
  const ast::ExprAst* prepared = shape.clause();
  const RuleExpr& resolved = where.resolved();
  const std::span<const ClauseShape::Conjunct> conjuncts = shape.conjuncts();

  // No read can fail on any row: every candidate that can be bound to a
  // read variable answers the read. The answers are kept, in list order.
  // On a pattern a conjunct narrows, an E read is first only checked for
  // every candidate; its values are read where a conjunct narrows with it
  // (for every candidate), else once the pattern is narrowed, for the
  // candidates kept alone: the same values, read for fewer candidates.
  Narrowing out;
  struct Pending {
    std::size_t read;    // in out.carried
    std::uint32_t attr;  // the resolved clause's attribute index
    bool src;            // the read variable is the pattern's source
    bool filled = false;
  };
  std::vector<Pending> pending;
  auto fill = [&](Pending& p, const CandidateList& list) {
    std::vector<double>& values = out.carried[p.read].values;
    values.resize(list.size());
    p.filled = true;
    for (std::size_t i = 0; i < list.size(); ++i) {
      // Not reached: every candidate answered the check.
      if (!where.try_mean(p.attr, p.src ? list[i].src : list[i].dst, values[i])) return false;
    }
    return true;
  };
  std::vector<std::uint8_t> narrows(patterns.size(), 0);  // by pattern: a conjunct narrows it
  for (std::size_t t : target) {
    if (t < patterns.size()) narrows[t] = 1;
  }
  const EdgeProbColumn* probs = where.edge_probs();
  bool from_walk = false;     // a prob(e) read taken from the walk's values
  bool from_records = false;  // one read from the stored records again
  for (const RuleCall& c : resolved.calls()) {
    const bool mean = c.id == BuiltinId::E;
    const std::string_view name = mean ? layout.node_names[c.x.slot] : layout.edge_names[c.edge];
    for (std::size_t d = 0; d < patterns.size(); ++d) {
      const ast::PatternItem& p = patterns[d];
      const bool bound = mean ? p.src.var == name || p.dst.var == name : p.edge.var == name;
      if (!bound || carried_for(out.carried, c, resolved.attrs(), d) != nullptr) continue;
      CarriedRead read{d, mean, mean ? c.x.slot : c.edge, mean ? resolved.attrs()[c.x.attr] : std::string_view(), {}};
      const bool src = p.src.var == name;
      const CandidateList& list = candidates[d];
      if (!mean && d < walk_probs.size() && !list.empty() && walk_probs[d].size() == list.size()) {
        from_walk = true;
        read.values = std::move(walk_probs[d]);
        out.carried.push_back(std::move(read));
        continue;
      }
      if (mean && narrows[d] != 0) {
        for (const EdgeMatchCandidate& cand : list) {
          if (!where.answers_mean(c.x.attr, src ? cand.src : cand.dst)) return std::nullopt;
        }
        pending.push_back({out.carried.size(), c.x.attr, src});
        out.carried.push_back(std::move(read));
        continue;
      }
      read.values.resize(list.size());
      if (mean) {
        // A pattern no conjunct narrows keeps every value.
        for (std::size_t i = 0; i < list.size(); ++i) {
          if (!where.try_mean(c.x.attr, src ? list[i].src : list[i].dst, read.values[i])) return std::nullopt;
        }
        out.carried.push_back(std::move(read));
        continue;
      }
      from_records = true;
      // Probabilities of stored edges in one tight loop; what it leaves
      // (from the first edge it cannot answer) is asked one by one.
      std::size_t first = 0;
      if (probs != nullptr) {
        first = probs->fill(list.size(), [&](std::size_t i) { return list[i].edge; }, read.values.data());
      }
      for (std::size_t i = first; i < list.size(); ++i) {
        if (!where.try_edge_prob(list[i].edge, read.values[i])) return std::nullopt;
      }
      out.carried.push_back(std::move(read));
    }
  }

  // Each pattern's candidates kept where every conjunct aimed at it holds,
  // in order, with their carried values. A pattern no conjunct narrows
  // keeps its list where it is (Narrowing::narrowed).
  out.candidates.resize(patterns.size());
  out.narrowed.assign(patterns.size(), 0);
  const ExprScope scope{{}, where.globals(), {layout.node_names.data(), layout.node_names.size()},
                        {layout.edge_names.data(), layout.edge_names.size()}};
  std::vector<double> scratch;
  std::vector<std::uint8_t> keep;
  for (std::size_t d = 0; d < patterns.size(); ++d) {
    const ast::PatternItem& p = patterns[d];
    const CandidateList& list = candidates[d];
    keep.assign(list.size(), 1);
    bool narrowed = false;
    for (std::size_t k = 0; k < conjuncts.size(); ++k) {
      if (target[k] != d) continue;
      narrowed = true;
      const RuleExpr conjunct(*conjuncts[k].expr, scope);
      if (!conjunct.batches()) return std::nullopt;
      std::vector<const CarriedRead*> reads;
      for (const RuleCall& c : conjunct.calls()) reads.push_back(carried_for(out.carried, c, conjunct.attrs(), d));
      for (Pending& pend : pending) {
        const CarriedRead* read = &out.carried[pend.read];
        if (pend.filled || std::find(reads.begin(), reads.end(), read) == reads.end()) continue;
        if (!fill(pend, list)) return std::nullopt;
      }
      std::vector<std::uint8_t> node_end(layout.node_names.size(), 0);
      for (std::size_t s = 0; s < node_end.size(); ++s) node_end[s] = layout.node_names[s] == p.src.var ? 0 : 1;
      scratch.assign(conjunct.batch_scratch(), 0.0);
      for (std::size_t start = 0; start < list.size(); start += RuleExpr::kBatchRows) {
        const std::size_t n = std::min(RuleExpr::kBatchRows, list.size() - start);
        CandidateRows rows{reads, conjunct, node_end, list.data() + start, start};
        if (!conjunct.eval_rows(n, rows, scratch)) return std::nullopt;  // not reached: nothing fails
        for (std::size_t r = 0; r < n; ++r) keep[start + r] &= expr::is_truthy(scratch[r]) ? 1 : 0;
      }
    }
    if (!narrowed) continue;
    out.narrowed[d] = 1;
    // Kept entries are written unconditionally and counted by the keep
    // flag: which candidates hold follows the data, and a branch on it
    // would be mispredicted about as often as not.
    std::size_t count = 0;
    for (std::uint8_t k : keep) count += k;
    CandidateList& kept_list = out.candidates[d];
    kept_list.resize(count + 1);  // one spare slot: the write after the last kept entry
    std::size_t kept = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
      kept_list[kept] = list[i];
      kept += keep[i];
    }
    kept_list.resize(kept);
    for (std::size_t r = 0; r < out.carried.size(); ++r) {
      CarriedRead& read = out.carried[r];
      if (read.pattern != d) continue;
      auto waiting = std::find_if(pending.begin(), pending.end(), [&](const Pending& w) { return w.read == r; });
      if (waiting != pending.end() && !waiting->filled) {
        if (!fill(*waiting, kept_list)) return std::nullopt;
        continue;
      }
      std::size_t at = 0;
      for (std::size_t i = 0; i < keep.size(); ++i) {
        read.values[at] = read.values[i];
        at += keep[i];
      }
      read.values.resize(at);
    }
  }
  // One conjunct left is asked alone; several, as the whole clause (the
  // narrowed ones hold on every row left).
  std::vector<const ExprAst*> left;
  for (std::size_t k = 0; k < conjuncts.size(); ++k) {
    if (target[k] == patterns.size()) left.push_back(conjuncts[k].expr);
  }
  out.residual = left.empty() ? nullptr : left.size() == 1 ? left.front() : prepared;
  if (from_walk) NIVOREL_ROAD("narrow-probs.walk");
  if (from_records) NIVOREL_ROAD("narrow-probs.records");
  return out;
}

}  // namespace nivorel::engine::rule_exec
