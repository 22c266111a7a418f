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

// The narrowing of one join, step by step: the clause's reads carried
// beside the candidates of the patterns that bind their variables
// (carry_reads), then each pattern's candidates narrowed by the conjuncts
// aimed at it (narrow), then the residual clause (take). A step that
// returns false leaves no narrowing.
class Narrower {
 public:
  Narrower(const ClauseShape& shape, std::span<const std::size_t> target, const WhereEvaluator& where,
           std::span<const ast::PatternItem> patterns, std::span<const CandidateList> candidates,
           const MatchLayout& layout)
      : shape_(shape),
        target_(target),
        where_(where),
        patterns_(patterns),
        candidates_(candidates),
        layout_(layout),
        narrows_(patterns.size(), 0) {
    for (std::size_t t : target) {
      if (t < patterns.size()) narrows_[t] = 1;
    }
  }

  // No read can fail on any row: every candidate that can be bound to a
  // read variable answers the read. The answers are kept, in list order.
  // An E read is first only checked for every candidate. On a pattern a
  // conjunct narrows, its values are read where a conjunct narrows with it
  // (for every candidate), else once the pattern is narrowed, for the
  // candidates kept alone: the same values, read for fewer candidates. On
  // another pattern they are read by the join, in the order it reads the
  // candidates (CarriedRead::deferred), so that a level read by buckets
  // reads its values in order too.
  bool carry_reads(std::span<std::vector<double>> walk_probs) {
    const RuleExpr& resolved = where_.resolved();
    for (const RuleCall& c : resolved.calls()) {
      const bool mean = c.id == BuiltinId::E;
      const std::string_view name = mean ? layout_.node_names[c.x.slot] : layout_.edge_names[c.edge];
      for (std::size_t d = 0; d < patterns_.size(); ++d) {
        const ast::PatternItem& p = patterns_[d];
        const bool bound = mean ? p.src.var == name || p.dst.var == name : p.edge.var == name;
        if (!bound || carried_for(out_.carried, c, resolved.attrs(), d) != nullptr) continue;
        CarriedRead read{d, mean, mean ? c.x.slot : c.edge, mean ? resolved.attrs()[c.x.attr] : std::string_view(), {}};
        if (!carry_read(c, std::move(read), p.src.var == name, walk_probs)) return false;
      }
    }
    return true;
  }

  // Pattern d's candidates kept where every conjunct aimed at it holds, in
  // order, with their carried values. A pattern no conjunct narrows keeps
  // its list where it is (Narrowing::narrowed).
  bool narrow(std::size_t d) {
    if (out_.candidates.empty()) {
      out_.candidates.resize(patterns_.size());
      out_.narrowed.assign(patterns_.size(), 0);
    }
    if (narrows_[d] == 0) return true;
    keep_.assign(candidates_[d].size(), 1);
    const std::span<const ClauseShape::Conjunct> conjuncts = shape_.conjuncts();
    for (std::size_t k = 0; k < conjuncts.size(); ++k) {
      if (target_[k] == d && !test_conjunct(*conjuncts[k].expr, d)) return false;
    }
    out_.narrowed[d] = 1;
    return keep_kept(d);
  }

  // One conjunct left is asked alone; several, as the whole clause (the
  // narrowed ones hold on every row left).
  Narrowing take() {
    std::vector<const ExprAst*> left;
    const std::span<const ClauseShape::Conjunct> conjuncts = shape_.conjuncts();
    for (std::size_t k = 0; k < conjuncts.size(); ++k) {
      if (target_[k] == patterns_.size()) left.push_back(conjuncts[k].expr);
    }
    out_.residual = left.empty() ? nullptr : left.size() == 1 ? left.front() : shape_.clause();
    if (from_walk_) NIVOREL_ROAD("narrow-probs.walk");
    if (from_records_) NIVOREL_ROAD("narrow-probs.records");
    return std::move(out_);
  }

 private:
  // An E read whose values wait for its pattern's narrowing.
  struct Pending {
    std::size_t read;    // in out_.carried
    std::uint32_t attr;  // the resolved clause's attribute index
    bool src;            // the read variable is the pattern's source
    bool filled = false;
  };

  // Call c's read of pattern `read.pattern`, `src`: its variable is the
  // pattern's source.
  bool carry_read(const RuleCall& c, CarriedRead read, bool src, std::span<std::vector<double>> walk_probs) {
    const std::size_t d = read.pattern;
    const CandidateList& list = candidates_[d];
    if (!read.mean && d < walk_probs.size() && !list.empty() && walk_probs[d].size() == list.size()) {
      from_walk_ = true;
      read.values = std::move(walk_probs[d]);
      out_.carried.push_back(std::move(read));
      return true;
    }
    if (read.mean && narrows_[d] != 0) {
      for (const EdgeMatchCandidate& cand : list) {
        if (!where_.answers_mean(c.x.attr, src ? cand.src : cand.dst)) return false;
      }
      pending_.push_back({out_.carried.size(), c.x.attr, src});
      out_.carried.push_back(std::move(read));
      return true;
    }
    if (read.mean) {
      // A pattern no conjunct narrows keeps every candidate: its values
      // are read once the join has placed them (CarriedRead::deferred).
      for (const EdgeMatchCandidate& cand : list) {
        if (!where_.answers_mean(c.x.attr, src ? cand.src : cand.dst)) return false;
      }
      read.deferred = true;
      out_.carried.push_back(std::move(read));
      return true;
    }
    read.values.resize(list.size());
    from_records_ = true;
    // Probabilities of stored edges in one tight loop; what it leaves
    // (from the first edge it cannot answer) is asked one by one.
    std::size_t first = 0;
    if (const EdgeProbColumn* probs = where_.edge_probs(); probs != nullptr) {
      first = probs->fill(list.size(), [&](std::size_t i) { return list[i].edge; }, read.values.data());
    }
    for (std::size_t i = first; i < list.size(); ++i) {
      if (!where_.try_edge_prob(list[i].edge, read.values[i])) return false;
    }
    out_.carried.push_back(std::move(read));
    return true;
  }

  // A pending read's values for the candidates of `list`.
  bool fill(Pending& p, const CandidateList& list) {
    std::vector<double>& values = out_.carried[p.read].values;
    values.resize(list.size());
    p.filled = true;
    for (std::size_t i = 0; i < list.size(); ++i) {
      // Not reached: every candidate answered the check.
      if (!where_.try_mean(p.attr, p.src ? list[i].src : list[i].dst, values[i])) return false;
    }
    return true;
  }

  // Conjunct `e`, aimed at pattern d, evaluated in batches over its
  // candidates: those it does not hold for lose their keep flag.
  bool test_conjunct(const ExprAst& e, std::size_t d) {
    const ast::PatternItem& p = patterns_[d];
    const CandidateList& list = candidates_[d];
    const ExprScope scope{{}, where_.globals(), {layout_.node_names.data(), layout_.node_names.size()},
                          {layout_.edge_names.data(), layout_.edge_names.size()}};
    const RuleExpr conjunct(e, scope);
    if (!conjunct.batches()) return false;
    std::vector<const CarriedRead*> reads;
    for (const RuleCall& c : conjunct.calls()) reads.push_back(carried_for(out_.carried, c, conjunct.attrs(), d));
    for (Pending& pend : pending_) {
      const CarriedRead* read = &out_.carried[pend.read];
      if (pend.filled || std::find(reads.begin(), reads.end(), read) == reads.end()) continue;
      if (!fill(pend, list)) return false;
    }
    std::vector<std::uint8_t> node_end(layout_.node_names.size(), 0);
    for (std::size_t s = 0; s < node_end.size(); ++s) node_end[s] = layout_.node_names[s] == p.src.var ? 0 : 1;
    scratch_.assign(conjunct.batch_scratch(), 0.0);
    for (std::size_t start = 0; start < list.size(); start += RuleExpr::kBatchRows) {
      const std::size_t n = std::min(RuleExpr::kBatchRows, list.size() - start);
      CandidateRows rows{reads, conjunct, node_end, list.data() + start, start};
      if (!conjunct.eval_rows(n, rows, scratch_)) return false;  // not reached: nothing fails
      for (std::size_t r = 0; r < n; ++r) keep_[start + r] &= expr::is_truthy(scratch_[r]) ? 1 : 0;
    }
    return true;
  }

  // Pattern d's kept candidates and their carried values, in order.
  bool keep_kept(std::size_t d) {
    const CandidateList& list = candidates_[d];
    // Kept entries are written unconditionally and counted by the keep
    // flag: which candidates hold follows the data, and a branch on it
    // would be mispredicted about as often as not.
    std::size_t count = 0;
    for (std::uint8_t k : keep_) count += k;
    CandidateList& kept_list = out_.candidates[d];
    kept_list.resize(count + 1);  // one spare slot: the write after the last kept entry
    std::size_t kept = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
      kept_list[kept] = list[i];
      kept += keep_[i];
    }
    kept_list.resize(kept);
    for (std::size_t r = 0; r < out_.carried.size(); ++r) {
      CarriedRead& read = out_.carried[r];
      if (read.pattern != d) continue;
      auto waiting = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& w) { return w.read == r; });
      if (waiting != pending_.end() && !waiting->filled) {
        if (!fill(*waiting, kept_list)) return false;
        continue;
      }
      std::size_t at = 0;
      for (std::size_t i = 0; i < keep_.size(); ++i) {
        read.values[at] = read.values[i];
        at += keep_[i];
      }
      read.values.resize(at);
    }
    return true;
  }

  const ClauseShape& shape_;
  std::span<const std::size_t> target_;
  const WhereEvaluator& where_;
  std::span<const ast::PatternItem> patterns_;
  std::span<const CandidateList> candidates_;
  const MatchLayout& layout_;
  std::vector<std::uint8_t> narrows_;  // by pattern: a conjunct narrows it
  Narrowing out_;
  std::vector<Pending> pending_;
  std::vector<double> scratch_;
  std::vector<std::uint8_t> keep_;
  bool from_walk_ = false;     // a prob(e) read taken from the walk's values
  bool from_records_ = false;  // one read from the stored records again
};

}  // namespace

std::optional<Narrowing> narrow_join(const ClauseShape& shape, std::span<const std::size_t> target,
                                     const WhereEvaluator& where, std::span<const ast::PatternItem> patterns,
                                     std::span<const CandidateList> candidates, const MatchLayout& layout,
                                     std::span<std::vector<double>> walk_probs) {
  Narrower narrower(shape, target, where, patterns, candidates, layout);
  if (!narrower.carry_reads(walk_probs)) return std::nullopt;
  for (std::size_t d = 0; d < patterns.size(); ++d) {
    if (!narrower.narrow(d)) return std::nullopt;
  }
  return narrower.take();
}

}  // namespace nivorel::engine::rule_exec
