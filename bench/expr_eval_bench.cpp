// Expression evaluator benchmark: rule where clauses, resolved once,
// evaluated once per edge of a random graph (10^5 nodes, 10^6 edges) on the
// full road, as a reader without columns asks the graph for every call. Prints evaluations per second and heap
// allocations per evaluation, and for `degree` the time with and without
// the per-pass query cache (without it, each call walks every edge, so it is
// timed on a small sample and scaled).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "core/engine/rule_exec/expr/rule_calls.hpp"
#include "core/engine/rule_exec/expr/rule_expr.hpp"
#include "core/engine/rule_exec/expr/rule_query_cache.hpp"
#include "frontend/parser/builders.hpp"

// ---- allocation count through global new ----
namespace {
// Incremented by every call of the replaced operator new and new[]; run reads it before and after
// its loop to get allocations per evaluation. Only the count matters, so relaxed order is enough.
std::atomic<long long> g_allocations{0};
void* counted(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // A zero-byte request asks malloc for one byte, so a null result means out of memory, reported
  // as bad_alloc.
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace
void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
// Every delete form frees with std::free, matching the malloc in `counted`.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace nivorel;
using engine::graph::BeliefGraph;
using engine::graph::EdgeId;
using engine::graph::NodeId;
using Clock = std::chrono::steady_clock;

constexpr int kNodes = 100'000;
constexpr int kEdges = 1'000'000;

// Keeping the endpoints lets Reader answer A and B for a row without asking the graph.
struct Edge {
  NodeId src, dst;
};

// Wraps the text in a rule's where clause and returns a copy of the parsed expression; exits on
// any parse failure.
ast::ExprAst parse(const std::string& text) {
  auto program = parser::parse_program("rule r on M { where " + text + " }");
  if (!program || program->rules.empty() || !program->rules[0].where_expr) {
    std::fprintf(stderr, "does not parse: %s\n", text.c_str());
    std::exit(1);
  }
  return *program->rules[0].where_expr;
}

struct Figures {
  double seconds;
  long long evaluations;
  long long allocations;
  // Number of evaluations whose result was non-zero.
  double truthy;
};

// One match's row: A, B and e.
struct Reader {
  // Built per row inside run's loop and holds references, so the edge record and env must outlive
  // it.
  const Edge& record;
  EdgeId id;
  const engine::rule_exec::RuleCallEnv& env;
  // Slot 0 is A, the source; any other slot is B, the destination.
  NodeId node(std::uint32_t slot) const { return slot == 0 ? record.src : record.dst; }
  // Every edge slot answers this row's own edge e, whatever the slot number.
  EdgeId edge_at(std::uint32_t) const { return id; }
  EdgeId edge(std::uint32_t slot) const { return edge_at(slot); }
  double local(std::uint32_t) const { return 0.0; }
  engine::errors::ExecResult<double> call(const engine::rule_exec::RuleCall& c, std::span<const double> args) const {
    // call_ids resolves the call's argument ids through this reader; eval_rule_call then evaluates
    // against the graph, cache and attribute refs in env.
    return engine::rule_exec::eval_rule_call(c, engine::rule_exec::call_ids(c, *this), args, env);
  }
  engine::errors::ExecResult<double> exists(const engine::rule_exec::ExistsSite&) const { return 0.0; }
};

// `limit` caps the rows at min(limit, edges.size()). This is how the uncached degree run is kept
// to 200 evaluations.
Figures run(const BeliefGraph& g, const std::vector<Edge>& edges, const ast::ExprAst& where,
            engine::rule_exec::RuleQueryCache* cache, std::size_t limit) {
  const std::string_view node_names[] = {"A", "B"};
  const std::string_view edge_names[] = {"e"};
  // A and B take node slots 0 and 1 in the order listed, and e takes edge slot 0.
  const engine::rule_exec::RuleExpr resolved(where, {{}, {}, node_names, edge_names});
  std::vector<BeliefGraph::AttrRef> refs;
  // One attribute ref per attribute the resolved expression reads, in the order attrs() gives
  // them.
  for (std::string_view attr : resolved.attrs()) refs.push_back(g.attr_ref(attr));
  const engine::rule_exec::RuleCallEnv env{g, cache, refs, resolved.call_errors()};
  // Taken after resolution, so only allocations made during evaluation are counted.
  long long before = g_allocations.load();
  double truthy = 0;
  auto t0 = Clock::now();
  std::size_t n = std::min(limit, edges.size());
  for (std::size_t i = 0; i < n; ++i) {
    // EdgeId(i) names the i-th knows edge added in main; main likewise numbers its likes edges
    // from kEdges.
    Reader reader{edges[i], EdgeId(static_cast<std::uint32_t>(i)), env};
    auto r = resolved.eval(reader);
    if (!r) {
      std::fprintf(stderr, "error: %s\n", r.error().message.c_str());
      std::exit(1);
    }
    truthy += *r != 0.0;
  }
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  return {s, static_cast<long long>(n), g_allocations.load() - before, truthy};
}

void print(const char* what, const Figures& f) {
  std::printf("%-62s %12.4g eval/s  %6.3f alloc/eval  (%lld evals, %.0f true)\n", what,
              static_cast<double>(f.evaluations) / f.seconds,
              static_cast<double>(f.allocations) / static_cast<double>(f.evaluations), f.evaluations,
              f.truthy);
}

}  // namespace

int main() {
  std::mt19937_64 rng(42);
  BeliefGraph g;
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int i = 0; i < kNodes; ++i) {
    g.add_node("Person", engine::graph::AttrMap{{"x", {u(rng) * 10.0, 0.5 + u(rng)}},
                                                {"y", {u(rng), 1.0 + u(rng)}}});
  }
  std::vector<Edge> edges;
  edges.reserve(kEdges);
  for (int i = 0; i < kEdges; ++i) {
    NodeId s(static_cast<std::uint32_t>(rng() % kNodes)), d(static_cast<std::uint32_t>(rng() % kNodes));
    g.add_edge(s, d, "knows", 1.0 + u(rng) * 4.0, 1.0 + u(rng) * 4.0);
    edges.push_back({s, d});
  }
  // Competing `likes` groups of four destinations at every tenth node.
  std::uint32_t next_edge = kEdges;
  // gid rises with each tenth node, so group gid belongs to node 10·gid; 100000 nodes give ids 0
  // to 9999.
  for (std::uint32_t src = 0, gid = 0; src < kNodes; src += 10, ++gid) {
    std::vector<NodeId> dests;
    std::vector<double> conc;
    for (int k = 0; k < 4; ++k) {
      dests.push_back(NodeId(static_cast<std::uint32_t>(rng() % kNodes)));
      conc.push_back(0.5 + u(rng) * 3.0);
    }
    auto post = engine::graph::DirichletPosterior::make(conc);
    auto group = engine::graph::CompetingEdgeGroup::make(engine::graph::CompetingGroupId(gid),
                                                         NodeId(src), "likes", dests, std::move(*post));
    // A skipped group uses up its gid, adds no edges and leaves next_edge unchanged.
    if (!group) continue;  // a destination drawn twice
    g.competing_groups_mut().insert_or_assign(std::move(*group));
    // These likes edges are not in `edges`, so they never become rows; they are reached only
    // through graph queries such as entropy and winner.
    for (std::uint32_t k = 0; k < 4; ++k) {
      g.insert_edge(engine::graph::EdgeData{
          engine::graph::EdgePosterior::competing(engine::graph::CompetingGroupId(gid), k),
          engine::graph::make_shared_str("likes"), EdgeId(next_edge++), NodeId(src), dests[k]});
    }
  }
  g.ensure_owned();

  const std::vector<std::pair<const char*, const char*>> clauses = {
      {"prob(e) > 0.5", "prob(e) > 0.5"},
      {"prob(e) > 0.5 and E[A.x] < E[B.x]", "prob(e) > 0.5 and E[A.x] < E[B.x]"},
      {"prob(A.x > B.x) > 0.6", "prob(A.x > B.x) > 0.6"},
      {"credible(A.x > B.y, p = 0.9)", "credible(A.x > B.y, p = 0.9)"},
      {"quantile(A.x, 0.9) > ci_hi(B.x, 0.95)", "quantile(A.x, 0.9) > ci_hi(B.x, 0.95)"},
  };
  std::printf("where clauses over %d edges of a graph with %d nodes\n", kEdges, kNodes);
  for (const auto& [label, text] : clauses) {
    ast::ExprAst where = parse(text);
    print(label, run(g, edges, where, nullptr, edges.size()));
  }

  ast::ExprAst degree = parse("degree(A, min_prob = 0.5) > 5");
  engine::rule_exec::RuleQueryCache cache;
  print("degree(A, min_prob = 0.5) > 5, with query cache", run(g, edges, degree, &cache, edges.size()));
  // Each uncached call walks every edge, so only 200 rows run; print reports a rate, which makes
  // this figure comparable with the full runs.
  Figures plain = run(g, edges, degree, nullptr, 200);
  print("degree(A, min_prob = 0.5) > 5, without cache (200 evals)", plain);
  ast::ExprAst winner = parse("entropy(A, likes) + winner(A, likes) >= -1");
  // The same cache object as the degree run serves this run too.
  print("entropy(A, likes) + winner(A, likes) >= -1, with cache", run(g, edges, winner, &cache, edges.size()));
  print("entropy(A, likes) + winner(A, likes) >= -1, without cache", run(g, edges, winner, nullptr, edges.size()));
  return 0;
}
