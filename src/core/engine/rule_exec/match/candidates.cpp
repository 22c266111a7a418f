#include "core/engine/rule_exec/match/candidates.hpp"

#include <algorithm>
#include <array>
#include <type_traits>

#include "core/engine/rule_exec/messages.hpp"
#include "ir/expr/ops.hpp"
#include "util/road_counts.hpp"
#include "util/small_vector.hpp"

namespace nivorel::engine::rule_exec {
namespace {

using graph::BeliefGraph;
using graph::EdgeData;
using graph::GraphDelta;

// Node ids beyond this many slots past the node count go to a hash map.
constexpr std::size_t kDenseSlack = 65536;
// Edge types a walk handles with its state in local arrays.
constexpr std::size_t kFastGroups = 4;

// The newest pending insertion of each edge id, in order of first insertion.
util::SmallVector<const EdgeData*, 8> pending_edges(const BeliefGraph& g) {
  util::SmallVector<const EdgeData*, 8> out;
  for (const GraphDelta& d : g.deltas()) {
    const auto* ins = d.get_if<GraphDelta::EdgeInsert>();
    if (!ins) continue;
    auto same = std::find_if(out.begin(), out.end(),
                             [&](const EdgeData* e) { return e->id == ins->id; });
    if (same != out.end()) {
      *same = ins->edge.get();
    } else {
      out.push_back(ins->edge.get());
    }
  }
  return out;
}

// What one pattern wants of a candidate: its endpoints' label codes, and
// equal endpoints when its source and destination variables are one name.
struct EndpointCheck {
  std::uint32_t src;
  std::uint32_t dst;
  bool self_loops;

  // Below this id every node exists and carries both labels (0: none).
  std::size_t uniform_below;

  EndpointCheck(const ast::PatternItem& p, const NodeLabelTable& labels)
      : src(labels.code_of(p.src.label)),
        dst(labels.code_of(p.dst.label)),
        self_loops(p.src.var == p.dst.var),
        uniform_below(src == 0 && dst == 0 ? labels.uniform_below() : 0) {}

  enum class Fit : std::uint8_t { No, Yes, MissingSrc, MissingDst };
  // The source is looked up (and found missing) before the destination.
  Fit fit(const EdgeMatchCandidate& c, const NodeLabelTable& labels) const {
    if (self_loops && c.src != c.dst) return Fit::No;
    if (c.src.value < uniform_below && c.dst.value < uniform_below) return Fit::Yes;
    const std::uint32_t s = labels.code(c.src);
    if (s == NodeLabelTable::kMissing) return Fit::MissingSrc;
    const std::uint32_t d = labels.code(c.dst);
    if (d == NodeLabelTable::kMissing) return Fit::MissingDst;
    return s == src && d == dst ? Fit::Yes : Fit::No;
  }
};

std::unexpected<errors::ExecError> missing_endpoint(EndpointCheck::Fit fit) {
  return errors::fail(errors::Internal,
                      fit == EndpointCheck::Fit::MissingSrc ? msg::kMissingSrcNode : msg::kMissingDstNode);
}

}  // namespace

NodeLabelTable::NodeLabelTable(const BeliefGraph& g) {
  const graph::BeliefGraphInner& base = g.base();
  const std::size_t n = base.node_count();
  std::size_t limit = n + kDenseSlack;
  std::uint32_t max_id = 0;
  for (std::size_t i = 0; i < n; ++i) max_id = std::max(max_id, base.stored_node_at(i).id.value);
  dense_.assign(std::min<std::size_t>(std::size_t{max_id} + 1, limit), kMissing);
  // Equal symbols are equal texts within one base: a label is interned once
  // per run of nodes that carry its symbol.
  graph::Sym last_sym = graph::BeliefGraphInner::kNoSym;
  std::uint32_t last_code = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const graph::StoredNode& node = base.stored_node_at(i);
    if (node.label != last_sym) {
      last_sym = node.label;
      last_code = intern(*base.strings().shared(node.label));
    }
    if (node.id.value < dense_.size()) {
      dense_[node.id.value] = last_code;
    } else {
      sparse_.insert_or_assign(node.id.value, last_code);
    }
    ++stored_counts_[last_code];
  }
  stored_nodes_ = base.node_count();
  for (const GraphDelta& d : g.deltas()) {
    if (const auto* ins = d.get_if<GraphDelta::NodeInsert>()) set(ins->id, intern(*ins->node->label));
  }
  if (labels_.size() == 1 && sparse_.empty() &&
      std::find(dense_.begin(), dense_.end(), kMissing) == dense_.end()) {
    uniform_below_ = dense_.size();
  }
}

std::uint32_t NodeLabelTable::intern(const std::string& label) {
  for (std::size_t i = 0; i < labels_.size(); ++i) {
    if (labels_[i] == &label || *labels_[i] == label) return static_cast<std::uint32_t>(i);
  }
  labels_.push_back(&label);
  stored_counts_.push_back(0);
  return static_cast<std::uint32_t>(labels_.size() - 1);
}

void NodeLabelTable::set(graph::NodeId id, std::uint32_t code) {
  if (id.value < dense_.size()) {
    dense_[id.value] = code;
  } else {
    sparse_.insert_or_assign(id.value, code);
  }
}

std::uint32_t NodeLabelTable::code_of(std::string_view label) const {
  for (std::size_t i = 0; i < labels_.size(); ++i) {
    if (*labels_[i] == label) return static_cast<std::uint32_t>(i);
  }
  return kNoSuchLabel;
}

bool WalkProbFilter::holds(double p) const {
  for (const Test& t : tests) {
    const double left = t.prob_left ? p : t.number;
    const double right = t.prob_left ? t.number : p;
    if (!expr::is_truthy(expr::apply_binary(t.op, left, right).value)) return false;
  }
  return true;
}

CandidateWalk::CandidateWalk(const BeliefGraph& g, std::span<const ast::PatternItem> patterns,
                             const NodeLabelTable& labels, std::span<const std::uint8_t> with_probs)
    : lists_(patterns.size()), missing_(patterns.size(), 0), stored_edges_(patterns.size(), 0) {
  walk(g, patterns, labels, nullptr, with_probs);
}

CandidateWalk::CandidateWalk(const BeliefGraph& g, const ast::PatternItem& pattern, const NodeLabelTable& labels,
                             const WalkProbFilter& filter, CandidateList reuse)
    : missing_(1, 0), stored_edges_(1, 0) {
  reuse.clear();
  lists_.push_back(std::move(reuse));
  walk(g, {&pattern, 1}, labels, &filter, {});
}

void CandidateWalk::walk(const BeliefGraph& g, std::span<const ast::PatternItem> patterns,
                         const NodeLabelTable& labels, const WalkProbFilter* filter,
                         std::span<const std::uint8_t> with_probs) {
  const graph::BeliefGraphInner& base = g.base();
  const graph::StringTable& strings = base.strings();
  const auto pending = pending_edges(g);
  // Stored edges a pending insertion replaces, by id.
  std::vector<std::uint32_t> replaced;
  replaced.reserve(pending.size());
  for (const EdgeData* e : pending) replaced.push_back(e->id.value);
  std::sort(replaced.begin(), replaced.end());

  // With a filter: stored edges whose record is not what the graph reads
  // (a pending insertion or posterior change touches them), by id. The
  // graph reads every other stored edge's probability from its record.
  std::vector<std::uint32_t> touched;
  if (filter != nullptr) {
    for (const GraphDelta& d : g.deltas()) {
      if (const auto* ins = d.get_if<GraphDelta::EdgeInsert>()) {
        touched.push_back(ins->id.value);
      } else if (const auto* ep = d.get_if<GraphDelta::EdgePosterior>()) {
        touched.push_back(ep->edge.value);
      }
    }
    std::sort(touched.begin(), touched.end());
  }
  const graph::CompetingGroupTable& groups_table = base.competing_groups();
  // Whether the filter keeps a candidate whose endpoints fit (`rec` its
  // stored record, null for a pending insertion); one it cannot answer
  // is kept and noted.
  // A candidate the tests are false for: dropped, or kept unanswered when
  // the filter cannot drop it.
  auto drop = [&](const EdgeMatchCandidate& c) {
    if (!filter->can_drop || filter->can_drop(c)) return false;
    unanswered_.push_back(c.edge);
    return true;
  };
  auto judge = [&](const EdgeMatchCandidate& c, const graph::StoredEdge* rec) {
    if (rec != nullptr && (touched.empty() || !std::binary_search(touched.begin(), touched.end(), c.edge.value))) {
      if (!rec->is_competing()) return filter->holds(rec->mean_probability_independent()) || drop(c);
      const errors::ExecResult<double> p = rec->mean_probability(groups_table);
      if (p) return filter->holds(*p) || drop(c);
    }
    unanswered_.push_back(c.edge);
    return true;
  };

  // One entry per pattern. A list holds at most every edge, so reserving
  // that much means no list is copied while it grows; the pages of the
  // reserve that stay unused are never touched.
  struct Wanted {
    std::optional<graph::Sym> type;  // the stored edges' symbol of the type text
    EndpointCheck check;
    // The missing endpoint of the candidate with the smallest id that has
    // one: the error a walk in id order meets first.
    EndpointCheck::Fit missing = EndpointCheck::Fit::No;
    graph::EdgeId missing_at;
    bool ascending = true;  // the list is in id order so far
  };
  std::vector<Wanted> wanted;
  wanted.reserve(patterns.size());
  for (const ast::PatternItem& p : patterns) {
    wanted.push_back({strings.find(p.edge.ty), EndpointCheck(p, labels), {}, {}, true});
  }
  auto consider = [&](std::size_t k, const EdgeMatchCandidate& c, const graph::StoredEdge* rec) {
    Wanted& w = wanted[k];
    const EndpointCheck::Fit fit = w.check.fit(c, labels);
    if (fit == EndpointCheck::Fit::Yes) {
      if (filter != nullptr && !judge(c, rec)) return;
      CandidateList& list = lists_[k];
      if (!list.empty() && c.edge < list.back().edge) w.ascending = false;
      list.push_back(c);
    } else if (fit != EndpointCheck::Fit::No &&
               (w.missing == EndpointCheck::Fit::No || c.edge < w.missing_at)) {
      w.missing = fit;
      w.missing_at = c.edge;
    }
  };

  // The patterns by the symbol of their type, so that each stored edge is
  // compared once with each distinct type the patterns ask for.
  struct TypeGroup {
    graph::Sym type;
    util::SmallVector<std::uint32_t, 4> patterns;
    std::uint64_t stored = 0;
  };
  util::SmallVector<TypeGroup, 4> groups;
  for (std::size_t k = 0; k < wanted.size(); ++k) {
    if (!wanted[k].type) continue;
    lists_[k].reserve(base.edge_count() + pending.size());
    auto same = std::find_if(groups.begin(), groups.end(),
                             [&](const TypeGroup& t) { return t.type == *wanted[k].type; });
    if (same == groups.end()) {
      groups.push_back({*wanted[k].type, {}, 0});
      same = groups.end() - 1;
    }
    same->patterns.push_back(static_cast<std::uint32_t>(k));
  }
  const bool one_pattern_each = std::all_of(groups.begin(), groups.end(),
                                            [](const TypeGroup& t) { return t.patterns.size() == 1; });
  if (replaced.empty() && groups.size() <= kFastGroups && one_pattern_each && !groups.empty()) {
    // A few types, one pattern each, no stored edge replaced: the walk's
    // state per type held in small local arrays. An edge whose endpoints
    // lie below the pattern's bound is kept on two comparisons; any other
    // takes the full check.
    NIVOREL_ROAD("candidates.few-types");
    const std::size_t count = groups.size();
    std::array<graph::Sym, kFastGroups> types{};
    std::array<CandidateList*, kFastGroups> out{};
    std::array<std::uint32_t, kFastGroups> pattern{};
    std::array<std::size_t, kFastGroups> below{};
    std::array<std::uint32_t, kFastGroups> last{};  // the id last kept
    std::array<std::uint64_t, kFastGroups> stored{};
    std::array<bool, kFastGroups> ascending{};
    // Probabilities kept beside the candidates of the patterns that ask
    // (a stored record is the graph's answer only when nothing is pending).
    std::array<std::vector<double>*, kFastGroups> probs{};
    if (!with_probs.empty() && g.compacted()) probs_.resize(patterns.size());
    for (std::size_t t = 0; t < count; ++t) {
      const std::uint32_t k = groups[t].patterns[0];
      types[t] = groups[t].type;
      out[t] = &lists_[k];
      pattern[t] = k;
      below[t] = wanted[k].check.self_loops ? 0 : wanted[k].check.uniform_below;
      ascending[t] = true;
      if (!probs_.empty() && with_probs[k] != 0) {
        probs[t] = &probs_[k];
        probs[t]->reserve(lists_[k].capacity());
      }
    }
    const std::size_t edges = base.edge_count();
    // The loop, with `keep` the filter's verdict on a candidate whose
    // endpoints fit (always true without a filter). It is compiled a
    // second time for a walk that keeps probabilities, so that one that
    // keeps none pays nothing for them.
    // The state the loop changes lives in its own locals: through the
    // closure's references, it would be loaded again after every store.
    auto walk_stored = [&](auto keep, auto keep_probs) {
      const std::array<graph::Sym, kFastGroups> types_at = types;
      const std::array<CandidateList*, kFastGroups> out_at = out;
      const std::array<std::size_t, kFastGroups> below_at = below;
      std::array<std::uint32_t, kFastGroups> last_at = last;
      std::array<std::uint64_t, kFastGroups> stored_at = stored;
      std::array<bool, kFastGroups> ascending_at = ascending;
      for (std::size_t i = 0; i < edges; ++i) {
        const graph::StoredEdge& e = base.stored_edge_at(i);
        const graph::Sym type = e.type();
        std::size_t t = 0;
        while (t < count && types_at[t] != type) ++t;
        if (t == count) continue;
        ++stored_at[t];
        const EdgeMatchCandidate c{e.id, e.src, e.dst};
        [[maybe_unused]] const std::size_t before = out_at[t]->size();
        if (c.src.value < below_at[t] && c.dst.value < below_at[t]) {
          if (!keep(c, e)) continue;
          ascending_at[t] = ascending_at[t] && c.edge.value >= last_at[t];
          last_at[t] = c.edge.value;
          out_at[t]->push_back(c);
        } else {
          consider(pattern[t], c, &e);
          if (!out_at[t]->empty()) last_at[t] = out_at[t]->back().edge.value;
        }
        if constexpr (decltype(keep_probs)::value) {
          if (probs[t] != nullptr && out_at[t]->size() != before) {
            if (e.is_competing()) {
              probs[t] = nullptr;  // not kept: take_probs finds fewer than the candidates
              continue;
            }
            probs[t]->push_back(e.mean_probability_independent());
          }
        }
      }
      stored = stored_at;
      ascending = ascending_at;
    };
    if (filter == nullptr) {
      auto all = [](const EdgeMatchCandidate&, const graph::StoredEdge&) { return true; };
      if (probs_.empty()) {
        walk_stored(all, std::false_type{});
      } else {
        walk_stored(all, std::true_type{});
      }
    } else if (filter->tests.size() == 1 && touched.empty()) {
      // One comparison, no record touched: the comparison compiled into
      // the loop, the probability on its left (a < b is b > a, and the
      // equalities compare |a - b|, the same both ways round).
      const WalkProbFilter::Test test = filter->tests[0];
      ast::BinaryOp op = test.op;
      if (!test.prob_left) {
        if (op == ast::BinaryOp::Lt) op = ast::BinaryOp::Gt;
        else if (op == ast::BinaryOp::Gt) op = ast::BinaryOp::Lt;
        else if (op == ast::BinaryOp::Le) op = ast::BinaryOp::Ge;
        else if (op == ast::BinaryOp::Ge) op = ast::BinaryOp::Le;
      }
      const double number = test.number;
      const bool may_keep = static_cast<bool>(filter->can_drop);  // a false test can keep the candidate
      auto compiled = [&]<ast::BinaryOp Op>() {
        walk_stored([&](const EdgeMatchCandidate& c, const graph::StoredEdge& e) {
          if (e.is_competing()) [[unlikely]] return judge(c, &e);
          return expr::is_truthy(expr::apply_binary_as<Op>(e.mean_probability_independent(), number).value) ||
                 (may_keep && drop(c));
        }, std::false_type{});
      };
      switch (op) {
        case ast::BinaryOp::Eq: compiled.template operator()<ast::BinaryOp::Eq>(); break;
        case ast::BinaryOp::Ne: compiled.template operator()<ast::BinaryOp::Ne>(); break;
        case ast::BinaryOp::Lt: compiled.template operator()<ast::BinaryOp::Lt>(); break;
        case ast::BinaryOp::Le: compiled.template operator()<ast::BinaryOp::Le>(); break;
        case ast::BinaryOp::Gt: compiled.template operator()<ast::BinaryOp::Gt>(); break;
        default: compiled.template operator()<ast::BinaryOp::Ge>(); break;  // the filter holds comparisons only
      }
    } else {
      walk_stored([&](const EdgeMatchCandidate& c, const graph::StoredEdge& e) { return judge(c, &e); },
                  std::false_type{});
    }
    for (std::size_t t = 0; t < count; ++t) {
      stored_edges_[pattern[t]] = stored[t];
      wanted[pattern[t]].ascending = wanted[pattern[t]].ascending && ascending[t];
    }
  } else if (groups.size() == 1 && replaced.empty()) {
    // One type asked for and no stored edge replaced: the common walk, kept
    // free of the general one's per-edge bookkeeping.
    NIVOREL_ROAD("candidates.one-type");
    const TypeGroup& t = groups[0];
    const graph::Sym type = t.type;
    std::uint64_t stored = 0;
    for (std::size_t i = 0; i < base.edge_count(); ++i) {
      const graph::StoredEdge& e = base.stored_edge_at(i);
      if (e.type() != type) continue;
      ++stored;
      for (std::uint32_t k : t.patterns) consider(k, {e.id, e.src, e.dst}, &e);
    }
    for (std::uint32_t k : t.patterns) stored_edges_[k] = stored;
  } else if (!groups.empty()) {
    NIVOREL_ROAD("candidates.general");
    for (std::size_t i = 0; i < base.edge_count(); ++i) {
      const graph::StoredEdge& e = base.stored_edge_at(i);
      const graph::Sym type = e.type();
      TypeGroup* t = groups.begin();
      while (t != groups.end() && t->type != type) ++t;
      if (t == groups.end()) continue;
      ++t->stored;
      if (!replaced.empty() && std::binary_search(replaced.begin(), replaced.end(), e.id.value)) continue;
      for (std::uint32_t k : t->patterns) consider(k, {e.id, e.src, e.dst}, &e);
    }
    for (const TypeGroup& t : groups) {
      for (std::uint32_t k : t.patterns) stored_edges_[k] = t.stored;
    }
  }
  for (const EdgeData* e : pending) {
    for (std::size_t k = 0; k < patterns.size(); ++k) {
      if (*e->edge_type == patterns[k].edge.ty) consider(k, {e->id, e->src, e->dst}, nullptr);
    }
  }

  for (std::size_t k = 0; k < patterns.size(); ++k) {
    missing_[k] = static_cast<std::uint8_t>(wanted[k].missing);
    if (wanted[k].missing != EndpointCheck::Fit::No) continue;
    CandidateList& list = lists_[k];
    if (!wanted[k].ascending) {
      if (k < probs_.size()) probs_[k].clear();
      std::sort(list.begin(), list.end(),
                [](const EdgeMatchCandidate& a, const EdgeMatchCandidate& b) { return a.edge < b.edge; });
    }
    // A list far smaller than its reserve gives the rest back; a filtered
    // one goes back to its pass's reuse (pass/matching.cpp).
    if (filter == nullptr && list.size() < list.capacity() / 2) list.shrink_to_fit();
  }
  std::sort(unanswered_.begin(), unanswered_.end());
}

errors::ExecResult<void> CandidateWalk::check(std::size_t k) const {
  const auto fit = static_cast<EndpointCheck::Fit>(missing_[k]);
  if (fit != EndpointCheck::Fit::No) return missing_endpoint(fit);
  return {};
}

query_plan::PatternCounts CandidateWalk::plan_counts(std::span<const ast::PatternItem> patterns,
                                                     const NodeLabelTable& labels) const {
  query_plan::PatternCounts counts;
  counts.nodes = labels.stored_nodes();
  counts.edges = stored_edges_;
  for (const ast::PatternItem& p : patterns) {
    counts.src_nodes.push_back(labels.stored_nodes(labels.code_of(p.src.label)));
    counts.dst_nodes.push_back(labels.stored_nodes(labels.code_of(p.dst.label)));
  }
  return counts;
}

errors::ExecResult<std::vector<CandidateList>> find_pattern_candidates(
    const BeliefGraph& g, std::span<const ast::PatternItem> patterns, const NodeLabelTable& labels) {
  CandidateWalk walk(g, patterns, labels);
  std::vector<CandidateList> lists;
  lists.reserve(patterns.size());
  for (std::size_t k = 0; k < patterns.size(); ++k) {
    NIVOREL_TRY(walk.check(k));
    lists.push_back(walk.take(k));
  }
  return lists;
}

}  // namespace nivorel::engine::rule_exec
