#include "core/engine/rule_exec/match/candidates.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <optional>

#include "core/engine/rule_exec/match/keep_buffer.hpp"
#include "core/engine/rule_exec/match/type_spans.hpp"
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
  if (one_label(g)) return;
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

// Every stored node carries one label and its id is its position, and no
// node is pending: the table the loop below builds would hold that label
// alone, code 0 for every id below the node count and no other node, which
// uniform_below says without the array. The base keeps its nodes' one
// label as they are placed, so this reads no node.
bool NodeLabelTable::one_label(const BeliefGraph& g) {
  const graph::BeliefGraphInner& base = g.base();
  const std::optional<graph::Sym> label = base.one_node_label();
  if (!label || !base.node_ids_are_positions()) return false;
  for (const GraphDelta& d : g.deltas()) {
    if (d.get_if<GraphDelta::NodeInsert>() != nullptr) return false;
  }
  if (!NIVOREL_ROAD_OPEN("labels.one-label")) return false;
  NIVOREL_ROAD("labels.one-label");
  intern(*base.strings().shared(*label));
  stored_counts_[0] = base.node_count();
  stored_nodes_ = base.node_count();
  uniform_below_ = base.node_count();
  return true;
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

namespace {

// `value <op> number`, or `number <op> value`: a comparison, which never
// fails and gives 1 or 0, as the shared operator gives it.
bool compares_true(ast::BinaryOp op, double value, double number, bool value_left) {
  const double left = value_left ? value : number;
  const double right = value_left ? number : value;
  return expr::is_truthy(expr::apply_binary(op, left, right).value);
}

}  // namespace

// Inlined into both walks that test it (judge and the node-bits loop, the
// only callers): a call per candidate costs the walk more than the
// comparisons.
[[gnu::always_inline]] inline bool WalkProbFilter::holds(double p) const {
  for (const Test& t : tests) {
    if (!compares_true(t.op, p, t.number, t.prob_left)) return false;
  }
  return true;
}

bool WalkProbFilter::nodes_hold(const EdgeMatchCandidate& c) const {
  for (const DegreeTest& t : degree_tests) {
    const std::uint32_t node = t.src ? c.src.value : c.dst.value;
    // The degree call's value: the count as a number, 0 beyond the counts.
    const double degree = node < degrees.size() ? static_cast<double>(degrees[node]) : 0.0;
    if (!compares_true(t.op, degree, t.number, t.degree_left)) return false;
  }
  return true;
}

// One walk over the graph's edges for CandidateWalk's constructors: the
// stored edges on the road the patterns allow (few_types, one_type,
// general), then the pending insertions, then each list checked and put in
// id order. Each road is its own function; they share the per-candidate
// steps (consider, and with a filter judge and drop).
class CandidateWalk::Walk {
 public:
  Walk(CandidateWalk& walk, const BeliefGraph& g, std::span<const ast::PatternItem> patterns,
       const NodeLabelTable& labels, const WalkProbFilter* filter);

  // `with_probs` as the first constructor takes it (empty with a filter).
  void run(std::span<const std::uint8_t> with_probs);

 private:
  // One entry per pattern.
  struct Wanted {
    std::optional<graph::Sym> type;  // the stored edges' symbol of the type text
    EndpointCheck check;
    // The missing endpoint of the candidate with the smallest id that has
    // one: the error a walk in id order meets first.
    EndpointCheck::Fit missing = EndpointCheck::Fit::No;
    graph::EdgeId missing_at;
    bool ascending = true;  // the list is in id order so far
  };
  // The patterns by the symbol of their type, so that each stored edge is
  // compared once with each distinct type the patterns ask for.
  struct TypeGroup {
    graph::Sym type;
    util::SmallVector<std::uint32_t, 4> patterns;
    std::uint64_t stored = 0;
  };
  // The few-types road's state, by type, in small local arrays.
  struct FewTypes {
    std::size_t count = 0;
    std::array<graph::Sym, kFastGroups> types{};
    std::array<CandidateList*, kFastGroups> out{};
    std::array<std::uint32_t, kFastGroups> pattern{};
    std::array<std::size_t, kFastGroups> below{};
    std::array<std::uint32_t, kFastGroups> last{};  // the id last kept
    std::array<std::uint64_t, kFastGroups> stored{};
    std::array<bool, kFastGroups> ascending{};
    // Probabilities kept beside the candidates of the patterns that ask.
    std::array<std::vector<double>*, kFastGroups> probs{};
    // The stored positions read: those that hold every edge of the types
    // (match/type_spans.hpp), or all of them.
    std::size_t first = 0;
    std::size_t end = 0;
    // Where each type's edges lie, noted by a walk over every position.
    std::array<StoredSpan, kFastGroups> spans{};
  };

  void few_types(std::span<const std::uint8_t> with_probs);
  template <bool KeepProbs, class Keep>
  void few_types_loop(FewTypes& f, Keep keep);
  void few_types_compiled(FewTypes& f);
  void few_types_node_bits(FewTypes& f);
  void few_types_compiled_bits(FewTypes& f);
  template <class ProbHolds>
  void bits_loop(FewTypes& f, ProbHolds prob_holds, std::uint64_t& dropped_here);
  template <ast::BinaryOp Op, bool MayKeep>
  void compiled_loop(FewTypes& f, double number, std::uint64_t& dropped_here);
  void one_type();
  void general();
  void pending_insertions();
  void finish();

  // A candidate the filter's tests are false for: dropped (false), or kept
  // unanswered when the filter cannot drop it (with node tests, NodeBits,
  // where they are not decided at both ends).
  template <bool NodeBits>
  bool drop(const EdgeMatchCandidate& c) {
    bool can_drop = false;
    if constexpr (NodeBits) {
      can_drop = WalkProbFilter::node_bits_decided(filter_->node_bits, c);
    } else {
      can_drop = !filter_->can_drop || filter_->can_drop(c);
    }
    if (can_drop) return dropped();
    walk_.unanswered_.push_back(c.edge);
    return true;
  }
  // A candidate dropped: false, counted in test builds.
  bool dropped() {
    if constexpr (util::road_counts::kCounting) ++dropped_;
    return false;
  }
  // Whether the filter's tests hold for candidate c whose probability is
  // p: the probability comparisons, then (when they hold) the node tests'
  // bits (NodeBits) and the degree tests on its nodes, counted in test
  // builds.
  template <bool NodeBits>
  bool tests_hold(const EdgeMatchCandidate& c, double p) {
    if (!filter_->holds(p)) return false;
    if (NodeBits && !WalkProbFilter::node_bits_hold(filter_->node_bits, c)) return false;
    if (filter_->degree_tests.empty()) return true;
    if constexpr (util::road_counts::kCounting) ++degree_tested_;
    return filter_->nodes_hold(c);
  }
  // Whether the filter keeps a candidate whose endpoints fit (`rec` its
  // stored record, null for a pending insertion); one it cannot answer is
  // kept and noted. NodeBits: the filter has node tests (compiled apart, so
  // that a walk without them does not test for them per candidate).
  template <bool NodeBits = false>
  bool judge(const EdgeMatchCandidate& c, const graph::StoredEdge* rec) {
    if (rec != nullptr &&
        (overridden_.empty() || !std::binary_search(overridden_.begin(), overridden_.end(), c.edge.value))) {
      if (!rec->is_competing()) {
        return tests_hold<NodeBits>(c, rec->mean_probability_independent()) || drop<NodeBits>(c);
      }
      const errors::ExecResult<double> p = rec->mean_probability(groups_table_);
      if (p) return tests_hold<NodeBits>(c, *p) || drop<NodeBits>(c);
    }
    walk_.unanswered_.push_back(c.edge);
    return true;
  }
  // Candidate c of pattern k: kept when its endpoints fit (and the filter
  // keeps it), its missing endpoint noted when it has one.
  void consider(std::size_t k, const EdgeMatchCandidate& c, const graph::StoredEdge* rec) {
    Wanted& w = wanted_[k];
    const EndpointCheck::Fit fit = w.check.fit(c, labels_);
    if (fit == EndpointCheck::Fit::Yes) {
      if (filter_ != nullptr && !(filter_->node_tests.empty() ? judge(c, rec) : judge<true>(c, rec))) return;
      CandidateList& list = walk_.lists_[k];
      if (!list.empty() && c.edge < list.back().edge) w.ascending = false;
      list.push_back(c);
    } else if (fit != EndpointCheck::Fit::No && (w.missing == EndpointCheck::Fit::No || c.edge < w.missing_at)) {
      w.missing = fit;
      w.missing_at = c.edge;
    }
  }

  CandidateWalk& walk_;
  const BeliefGraph& g_;
  const graph::BeliefGraphInner& base_;
  std::span<const ast::PatternItem> patterns_;
  const NodeLabelTable& labels_;
  const WalkProbFilter* filter_;
  const graph::CompetingGroupTable& groups_table_;
  util::SmallVector<const EdgeData*, 8> pending_;
  // Stored edges a pending insertion replaces, by id.
  std::vector<std::uint32_t> replaced_;
  // With a filter: stored edges whose record is not what the graph reads,
  // by id. The graph reads every other stored edge's probability from its
  // record.
  std::vector<std::uint32_t> overridden_;
  std::vector<Wanted> wanted_;
  util::SmallVector<TypeGroup, 4> groups_;
  // The filter's work, counted in test builds: candidates dropped, and
  // candidates whose degree tests ran.
  std::uint64_t dropped_ = 0;
  std::uint64_t degree_tested_ = 0;
};

CandidateWalk::Walk::Walk(CandidateWalk& walk, const BeliefGraph& g, std::span<const ast::PatternItem> patterns,
                          const NodeLabelTable& labels, const WalkProbFilter* filter)
    : walk_(walk),
      g_(g),
      base_(g.base()),
      patterns_(patterns),
      labels_(labels),
      filter_(filter),
      groups_table_(g.base().competing_groups()),
      pending_(pending_edges(g)) {
  replaced_.reserve(pending_.size());
  for (const EdgeData* e : pending_) replaced_.push_back(e->id.value);
  std::sort(replaced_.begin(), replaced_.end());
  if (filter_ != nullptr) overridden_ = g.overridden_edges();

  // A list holds at most every edge, so reserving that much means no list
  // is copied while it grows; the pages of the reserve that stay unused
  // are never touched.
  const graph::StringTable& strings = base_.strings();
  wanted_.reserve(patterns.size());
  for (const ast::PatternItem& p : patterns) {
    wanted_.push_back({strings.find(p.edge.ty), EndpointCheck(p, labels), {}, {}, true});
  }
  for (std::size_t k = 0; k < wanted_.size(); ++k) {
    if (!wanted_[k].type) continue;
    walk_.lists_[k].reserve(base_.edge_count() + pending_.size());
    auto same = std::find_if(groups_.begin(), groups_.end(),
                             [&](const TypeGroup& t) { return t.type == *wanted_[k].type; });
    if (same == groups_.end()) {
      groups_.push_back({*wanted_[k].type, {}, 0});
      same = groups_.end() - 1;
    }
    same->patterns.push_back(static_cast<std::uint32_t>(k));
  }
}

void CandidateWalk::Walk::run(std::span<const std::uint8_t> with_probs) {
  // The degree tests of where.in-walk-degrees run in this walk, on each
  // candidate whose probability comparisons hold (tests_hold).
  if (filter_ != nullptr && !filter_->degree_tests.empty()) NIVOREL_ROAD("where.in-walk-degrees");
  // The node tests' bits are read beside them (tests_hold).
  if (filter_ != nullptr && !filter_->node_tests.empty()) NIVOREL_ROAD("walk-filter.node-bits");
  const bool one_pattern_each = std::all_of(groups_.begin(), groups_.end(),
                                            [](const TypeGroup& t) { return t.patterns.size() == 1; });
  if (replaced_.empty() && groups_.size() <= kFastGroups && one_pattern_each && !groups_.empty()) {
    few_types(with_probs);
  } else if (!groups_.empty()) {
    // Only the few-types road keeps probabilities: any asked for are dropped.
    if (std::find(with_probs.begin(), with_probs.end(), 1) != with_probs.end()) NIVOREL_ROAD("narrow-probs.dropped");
    if (groups_.size() == 1 && replaced_.empty()) {
      one_type();
    } else {
      general();
    }
  }
  pending_insertions();
  finish();
}

// A few types, one pattern each, no stored edge replaced: the walk's state
// per type held in small local arrays. An edge whose endpoints lie below
// the pattern's bound is kept on two comparisons; any other takes the full
// check.
void CandidateWalk::Walk::few_types(std::span<const std::uint8_t> with_probs) {
  NIVOREL_ROAD("candidates.few-types");
  FewTypes f;
  f.count = groups_.size();
  f.end = base_.edge_count();
  util::SmallVector<graph::Sym, kFastGroups> types;
  for (const TypeGroup& t : groups_) types.push_back(t.type);
  // Whether this walk reads every position and notes where its types lie.
  bool note_spans = false;
  if (NIVOREL_ROAD_OPEN("candidates.type-span")) {
    const std::optional<StoredSpan> span = kept_span_of(base_, {types.data(), types.size()});
    note_spans = !span;
    if (span && (span->first != 0 || span->end != f.end)) {
      NIVOREL_ROAD("candidates.type-span");
      f.first = span->first;
      f.end = span->end;
    }
  }
  // A stored record is the graph's answer only when nothing is pending:
  // probabilities are asked for on a compacted graph only (PassPlan::
  // walk_probs).
  assert(with_probs.empty() || g_.compacted());
  if (!with_probs.empty()) walk_.probs_.resize(patterns_.size());
  for (std::size_t t = 0; t < f.count; ++t) {
    const std::uint32_t k = groups_[t].patterns[0];
    f.types[t] = groups_[t].type;
    f.out[t] = &walk_.lists_[k];
    f.pattern[t] = k;
    f.below[t] = wanted_[k].check.self_loops ? 0 : wanted_[k].check.uniform_below;
    f.ascending[t] = true;
    if (!walk_.probs_.empty() && with_probs[k] != 0) {
      f.probs[t] = &walk_.probs_[k];
      f.probs[t]->reserve(walk_.lists_[k].capacity());
    }
  }
  if (filter_ == nullptr) {
    auto all = [](const EdgeMatchCandidate&, const graph::StoredEdge&) { return true; };
    if (walk_.probs_.empty()) {
      few_types_loop<false>(f, all);
    } else {
      few_types_loop<true>(f, all);
    }
  } else if (filter_->tests.size() == 1 && filter_->degree_tests.empty() && filter_->node_tests.empty() &&
             overridden_.empty() && NIVOREL_ROAD_OPEN("walk-filter.compiled")) {
    few_types_compiled(f);
  } else if (!filter_->node_tests.empty() && filter_->degree_tests.empty() && overridden_.empty()) {
    if (NIVOREL_ROAD_OPEN("walk-filter.compiled-bits")) {
      few_types_compiled_bits(f);
    } else {
      few_types_node_bits(f);
    }
  } else {
    NIVOREL_ROAD("walk-filter.tests");
    if (filter_->node_tests.empty()) {
      few_types_loop<false>(f, [this](const EdgeMatchCandidate& c, const graph::StoredEdge& e) { return judge(c, &e); });
    } else {
      few_types_loop<false>(f, [this](const EdgeMatchCandidate& c, const graph::StoredEdge& e) {
        return judge<true>(c, &e);
      });
    }
  }
  if (note_spans) keep_spans(base_, {types.data(), types.size()}, {f.spans.data(), f.count});
  for (std::size_t t = 0; t < f.count; ++t) {
    walk_.stored_edges_[f.pattern[t]] = f.stored[t];
    wanted_[f.pattern[t]].ascending = wanted_[f.pattern[t]].ascending && f.ascending[t];
  }
}

// The few-types loop, with `keep` the filter's verdict on a candidate whose
// endpoints fit (always true without a filter). It is compiled a second
// time for a walk that keeps probabilities, so that one that keeps none
// pays nothing for them. The state the loop changes lives in its own
// locals: through a reference, it would be loaded again after every store.
template <bool KeepProbs, class Keep>
void CandidateWalk::Walk::few_types_loop(FewTypes& f, Keep keep) {
  const std::size_t count = f.count;
  const std::size_t first = f.first;
  const std::size_t end = f.end;
  const std::array<graph::Sym, kFastGroups> types_at = f.types;
  const std::array<CandidateList*, kFastGroups> out_at = f.out;
  const std::array<std::size_t, kFastGroups> below_at = f.below;
  std::array<std::uint32_t, kFastGroups> last_at = f.last;
  std::array<std::uint64_t, kFastGroups> stored_at = f.stored;
  std::array<bool, kFastGroups> ascending_at = f.ascending;
  std::array<StoredSpan, kFastGroups> spans_at = f.spans;
  for (std::size_t i = first; i < end; ++i) {
    const graph::StoredEdge& e = base_.stored_edge_at(i);
    const graph::Sym type = e.type();
    std::size_t t = 0;
    while (t < count && types_at[t] != type) ++t;
    if (t == count) continue;
    if (stored_at[t] == 0) spans_at[t].first = i;
    spans_at[t].end = i + 1;
    ++stored_at[t];
    const EdgeMatchCandidate c{e.id, e.src, e.dst};
    [[maybe_unused]] const std::size_t before = out_at[t]->size();
    if (c.src.value < below_at[t] && c.dst.value < below_at[t]) {
      if (!keep(c, e)) continue;
      ascending_at[t] = ascending_at[t] && c.edge.value >= last_at[t];
      last_at[t] = c.edge.value;
      out_at[t]->push_back(c);
    } else {
      consider(f.pattern[t], c, &e);
      if (!out_at[t]->empty()) last_at[t] = out_at[t]->back().edge.value;
    }
    if constexpr (KeepProbs) {
      if (f.probs[t] != nullptr && out_at[t]->size() != before) {
        if (e.is_competing()) {
          // Not kept: take_probs finds fewer than the candidates.
          NIVOREL_ROAD("narrow-probs.dropped");
          f.probs[t] = nullptr;
          continue;
        }
        f.probs[t]->push_back(e.mean_probability_independent());
      }
    }
  }
  f.stored = stored_at;
  f.ascending = ascending_at;
  f.spans = spans_at;
}

namespace {

// A probability test's operator with the probability on its left: a < b
// is b > a, and the equalities compare |a - b|, the same both ways round.
ast::BinaryOp prob_left_op(const WalkProbFilter::Test& test) {
  const ast::BinaryOp op = test.op;
  if (test.prob_left) return op;
  if (op == ast::BinaryOp::Lt) return ast::BinaryOp::Gt;
  if (op == ast::BinaryOp::Gt) return ast::BinaryOp::Lt;
  if (op == ast::BinaryOp::Le) return ast::BinaryOp::Ge;
  if (op == ast::BinaryOp::Ge) return ast::BinaryOp::Le;
  return op;
}

// f.template operator()<Op>() for comparison `op`: a loop compiled once
// per comparison, not once per binary operator.
template <class F>
void with_comparison(ast::BinaryOp op, F&& f) {
  switch (op) {
    case ast::BinaryOp::Eq: f.template operator()<ast::BinaryOp::Eq>(); break;
    case ast::BinaryOp::Ne: f.template operator()<ast::BinaryOp::Ne>(); break;
    case ast::BinaryOp::Lt: f.template operator()<ast::BinaryOp::Lt>(); break;
    case ast::BinaryOp::Le: f.template operator()<ast::BinaryOp::Le>(); break;
    case ast::BinaryOp::Gt: f.template operator()<ast::BinaryOp::Gt>(); break;
    default: f.template operator()<ast::BinaryOp::Ge>(); break;  // the filter holds comparisons only
  }
}

}  // namespace

// One comparison, no degree test and no record overridden: the comparison compiled into
// the few-types loop, once per operator, the probability on its left.
// It gives what judge gives: an independent edge's probability is
// mean_probability_independent, a competing one goes to judge.
void CandidateWalk::Walk::few_types_compiled(FewTypes& f) {
  NIVOREL_ROAD("walk-filter.compiled");
  const WalkProbFilter::Test test = filter_->tests[0];
  const ast::BinaryOp op = prob_left_op(test);
  const double number = test.number;
  const bool may_keep = static_cast<bool>(filter_->can_drop);  // a false test can keep the candidate
  // The candidates dropped here, counted in test builds in a local the
  // loop keeps in a register, and added to the walk's count once.
  std::uint64_t dropped_here = 0;
  // The walk of the in-walk road: one pattern, so one type.
  assert(f.count == 1);
  auto compiled = [&]<ast::BinaryOp Op>() {
    if (may_keep) {
      compiled_loop<Op, true>(f, number, dropped_here);
    } else {
      compiled_loop<Op, false>(f, number, dropped_here);
    }
  };
  with_comparison(op, compiled);
  dropped_ += dropped_here;
}

// Node tests and no record overridden: judge's steps written into the
// few-types loop. An independent edge's probability is
// mean_probability_independent, a competing one goes to judge.
void CandidateWalk::Walk::few_types_node_bits(FewTypes& f) {
  NIVOREL_ROAD("walk-filter.tests");
  const WalkProbFilter& filter = *filter_;
  const std::span<const std::uint8_t> bits = filter.node_bits;
  few_types_loop<false>(f, [&](const EdgeMatchCandidate& c, const graph::StoredEdge& e) {
    if (e.is_competing()) [[unlikely]] return judge<true>(c, &e);
    if (filter.holds(e.mean_probability_independent()) && WalkProbFilter::node_bits_hold(bits, c)) return true;
    return drop<true>(c);
  });
}

// Node tests and no record overridden, with the probability tests compiled
// (the first once per operator, the others after it, none skipped: each
// is a comparison, which never fails) and the candidates kept without a
// branch on the verdict, as compiled_loop keeps them. It gives what
// few_types_node_bits gives: a candidate is kept when the tests hold for
// its probability and its bits hold at both ends, dropped when its bits
// are decided at both ends, and else kept unanswered.
void CandidateWalk::Walk::few_types_compiled_bits(FewTypes& f) {
  NIVOREL_ROAD("walk-filter.compiled-bits");
  // The walk of the in-walk road: one pattern, so one type.
  assert(f.count == 1);
  std::uint64_t dropped_here = 0;
  const std::span<const WalkProbFilter::Test> tests(filter_->tests.data(), filter_->tests.size());
  if (tests.empty()) {
    bits_loop(f, [](double) { return 1u; }, dropped_here);
  } else {
    const double number = tests[0].number;
    const std::span<const WalkProbFilter::Test> rest = tests.subspan(1);
    with_comparison(prob_left_op(tests[0]), [&]<ast::BinaryOp Op>() {
      bits_loop(f,
                [number, rest](double p) {
                  // 1 or 0, the empty asm keeping the compiler from
                  // branching on it to skip the other tests.
                  std::uint32_t holds = expr::is_truthy(expr::apply_binary_as<Op>(p, number).value) ? 1u : 0u;
                  asm("" : "+r"(holds));
                  for (const WalkProbFilter::Test& t : rest) {
                    holds &= compares_true(t.op, p, t.number, t.prob_left) ? 1u : 0u;
                  }
                  return holds;
                },
                dropped_here);
    });
  }
  dropped_ += dropped_here;
}

// The compiled node tests' loop over the one type's stored edges. A
// candidate whose endpoints lie below the bound (and within the bits) and
// whose record is independent is decided from its probability and the
// bytes of its ends and goes to a KeepBuffer, flushed before any candidate
// the full check keeps and before any kept unanswered, so the list, the
// unanswered ids, the ascending flag and the last id are few_types_loop's.
// The bytes of the destinations a few
// records ahead are fetched early: the records come in order, the
// destinations at random.
template <class ProbHolds>
void CandidateWalk::Walk::bits_loop(FewTypes& f, ProbHolds prob_holds, std::uint64_t& dropped_here) {
  constexpr std::size_t kAhead = 16;
  CandidateList& out = *f.out[0];
  KeepBuffer kept(out, f.last[0], f.ascending[0]);
  const std::uint8_t* bits = filter_->node_bits.data();
  const std::size_t below = std::min(f.below[0], filter_->node_bits.size());
  const graph::Sym type = f.types[0];
  std::uint64_t stored = f.stored[0];
  StoredSpan span = f.spans[0];
  const std::size_t end = f.end;
  for (std::size_t i = f.first; i < end; ++i) {
    if (i + kAhead < end) {
      const std::uint32_t ahead = base_.stored_edge_at(i + kAhead).dst.value;
      if (ahead < below) __builtin_prefetch(bits + ahead);
    }
    const graph::StoredEdge& e = base_.stored_edge_at(i);
    if (e.type() != type) continue;
    if (stored == 0) span.first = i;
    span.end = i + 1;
    ++stored;
    const EdgeMatchCandidate c{e.id, e.src, e.dst};
    if (c.src.value >= below || c.dst.value >= below || e.is_competing()) [[unlikely]] {
      kept.flush();
      consider(f.pattern[0], c, &e);
      if (!out.empty()) kept.last = out.back().edge.value;
      continue;
    }
    const std::uint32_t src_bits = bits[c.src.value];
    const std::uint32_t dst_bits = bits[c.dst.value];
    // The verdict as 1 or 0, made without a branch: the probability tests
    // (prob_holds gives 1 or 0), the source's holds bit and the
    // destination's, each shifted down to bit 0.
    static_assert(WalkProbFilter::kSrcHolds == 1 && WalkProbFilter::kSrcDecided == 2 &&
                  WalkProbFilter::kDstHolds == 4 && WalkProbFilter::kDstDecided == 8);
    std::uint32_t keep = prob_holds(e.mean_probability_independent()) & src_bits & (dst_bits >> 2) & 1u;
    asm("" : "+r"(keep));
    const std::uint32_t decided = (src_bits >> 1) & (dst_bits >> 3) & 1u;
    if ((keep | decided) == 0) [[unlikely]] {
      // Not decided at both ends: kept, and asked the whole clause later.
      kept.flush();
      walk_.unanswered_.push_back(c.edge);
      kept.ascending = kept.ascending && c.edge.value >= kept.last;
      kept.last = c.edge.value;
      out.push_back(c);
      continue;
    }
    if constexpr (util::road_counts::kCounting) dropped_here += 1u - keep;
    kept.put(c, keep);
  }
  kept.flush();
  f.last[0] = kept.last;
  f.stored[0] = stored;
  f.ascending[0] = kept.ascending;
  f.spans[0] = span;
}

// The compiled comparison's loop over the one type's stored edges. A
// candidate whose endpoints lie below the bound and whose record is
// independent is decided without a branch on the verdict and goes to a
// KeepBuffer (with MayKeep, a false comparison asks drop() first), flushed
// before any candidate the full check (consider) keeps, so the list, the
// ascending flag and the last id are those of few_types_loop.
template <ast::BinaryOp Op, bool MayKeep>
void CandidateWalk::Walk::compiled_loop(FewTypes& f, double number, std::uint64_t& dropped_here) {
  CandidateList& out = *f.out[0];
  KeepBuffer kept(out, f.last[0], f.ascending[0]);
  const graph::Sym type = f.types[0];
  const std::size_t below = f.below[0];
  std::uint64_t stored = f.stored[0];
  StoredSpan span = f.spans[0];
  // The span starts at the first edge of the type, found before the loop
  // so that the loop only moves its end.
  std::size_t i = f.first;
  while (i < f.end && base_.stored_edge_at(i).type() != type) ++i;
  if (stored == 0 && i < f.end) span.first = i;
  for (; i < f.end; ++i) {
    const graph::StoredEdge& e = base_.stored_edge_at(i);
    if (e.type() != type) continue;
    span.end = i + 1;
    ++stored;
    const EdgeMatchCandidate c{e.id, e.src, e.dst};
    if (c.src.value >= below || c.dst.value >= below || e.is_competing()) [[unlikely]] {
      kept.flush();
      consider(f.pattern[0], c, &e);
      if (!out.empty()) kept.last = out.back().edge.value;
      continue;
    }
    bool holds = expr::is_truthy(expr::apply_binary_as<Op>(e.mean_probability_independent(), number).value);
    if constexpr (MayKeep) {
      if (!holds) holds = drop<false>(c);
    }
    // The verdict as a number the compiler cannot branch on: the empty asm
    // hides how it was made.
    std::uint32_t keep = holds ? 1u : 0u;
    asm("" : "+r"(keep));
    if constexpr (!MayKeep && util::road_counts::kCounting) dropped_here += 1u - keep;
    kept.put(c, keep);
  }
  kept.flush();
  f.last[0] = kept.last;
  f.stored[0] = stored;
  f.ascending[0] = kept.ascending;
  f.spans[0] = span;
}

// One type asked for and no stored edge replaced: the common walk, kept
// free of the general one's per-edge bookkeeping.
void CandidateWalk::Walk::one_type() {
  NIVOREL_ROAD("candidates.one-type");
  const TypeGroup& t = groups_[0];
  const graph::Sym type = t.type;
  std::uint64_t stored = 0;
  for (std::size_t i = 0; i < base_.edge_count(); ++i) {
    const graph::StoredEdge& e = base_.stored_edge_at(i);
    if (e.type() != type) continue;
    ++stored;
    for (std::uint32_t k : t.patterns) consider(k, {e.id, e.src, e.dst}, &e);
  }
  for (std::uint32_t k : t.patterns) walk_.stored_edges_[k] = stored;
}

// Any types and patterns; a stored edge a pending insertion replaces is
// counted but not a candidate.
void CandidateWalk::Walk::general() {
  NIVOREL_ROAD("candidates.general");
  for (std::size_t i = 0; i < base_.edge_count(); ++i) {
    const graph::StoredEdge& e = base_.stored_edge_at(i);
    const graph::Sym type = e.type();
    TypeGroup* t = groups_.begin();
    while (t != groups_.end() && t->type != type) ++t;
    if (t == groups_.end()) continue;
    ++t->stored;
    if (!replaced_.empty() && std::binary_search(replaced_.begin(), replaced_.end(), e.id.value)) continue;
    for (std::uint32_t k : t->patterns) consider(k, {e.id, e.src, e.dst}, &e);
  }
  for (const TypeGroup& t : groups_) {
    for (std::uint32_t k : t.patterns) walk_.stored_edges_[k] = t.stored;
  }
}

// The newest pending insertion of each id, after every stored edge.
void CandidateWalk::Walk::pending_insertions() {
  for (const EdgeData* e : pending_) {
    for (std::size_t k = 0; k < patterns_.size(); ++k) {
      if (*e->edge_type == patterns_[k].edge.ty) consider(k, {e->id, e->src, e->dst}, nullptr);
    }
  }
}

// Each pattern's missing endpoint kept, its list put in id order.
void CandidateWalk::Walk::finish() {
  for (std::size_t k = 0; k < patterns_.size(); ++k) {
    walk_.missing_[k] = static_cast<std::uint8_t>(wanted_[k].missing);
    if (wanted_[k].missing != EndpointCheck::Fit::No) continue;
    CandidateList& list = walk_.lists_[k];
    if (!wanted_[k].ascending) {
      // Kept in stored order, they would not follow the sorted list.
      if (k < walk_.probs_.size() && !walk_.probs_[k].empty()) {
        NIVOREL_ROAD("narrow-probs.dropped");
        walk_.probs_[k].clear();
      }
      std::sort(list.begin(), list.end(),
                [](const EdgeMatchCandidate& a, const EdgeMatchCandidate& b) { return a.edge < b.edge; });
    }
    // A list far smaller than its reserve gives the rest back; a filtered
    // one goes back to its pass's reuse (pass/match_in_walk.cpp).
    if (filter_ == nullptr && list.size() < list.capacity() / 2) list.shrink_to_fit();
  }
  std::sort(walk_.unanswered_.begin(), walk_.unanswered_.end());
  if (filter_ != nullptr) {
    // Answered: the candidates the filter decided itself, kept (every kept
    // one but those left unanswered) or dropped.
    NIVOREL_WORK("walk.answered", walk_.lists_[0].size() - walk_.unanswered_.size() + dropped_);
    NIVOREL_WORK("walk.dropped", dropped_);
    NIVOREL_WORK("walk.degree-tests", degree_tested_);
  }
}

CandidateWalk::CandidateWalk(const BeliefGraph& g, std::span<const ast::PatternItem> patterns,
                             const NodeLabelTable& labels, std::span<const std::uint8_t> with_probs)
    : lists_(patterns.size()), missing_(patterns.size(), 0), stored_edges_(patterns.size(), 0) {
  Walk(*this, g, patterns, labels, nullptr).run(with_probs);
}

CandidateWalk::CandidateWalk(const BeliefGraph& g, const ast::PatternItem& pattern, const NodeLabelTable& labels,
                             const WalkProbFilter& filter, CandidateList reuse)
    : missing_(1, 0), stored_edges_(1, 0) {
  reuse.clear();
  lists_.push_back(std::move(reuse));
  Walk(*this, g, {&pattern, 1}, labels, &filter).run({});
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
