// Observations recorded at run time are stored compactly and read by the
// build in place. A build from that store must equal, graph for graph and
// error for error, the build of the same observations listed one by one
// after the block's own (how they were kept before the store).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "core/engine/evidence/runtime_observations.hpp"
#include "core/engine/run_limits/run_limits.hpp"
#include "evidence_fixture.hpp"
#include "util/road_counts.hpp"

namespace nivorel::engine::evidence::testing {
namespace {

using Mode = ast::EvidenceMode;

constexpr std::string_view kSource = R"(
schema S {
  node P { x: Real y: Real }
  node Q { z: Real }
  edge A { }
  edge B { }
  edge C { }
}
belief_model M on S {
  node P {
    x ~ Gaussian(prior_mean = 0, prior_precision = 1, observation_precision = 4)
    y ~ Gaussian(prior_mean = 1, prior_precision = 2)
  }
  node Q { z ~ Gaussian(prior_mean = 0) }
  edge A { exist ~ Bernoulli(prior = 0.3, pseudo_count = 3) }
  edge B { exist ~ Categorical(group_by = source, prior = uniform, pseudo_count = 2) }
  edge C { exist ~ Categorical(group_by = source, prior = uniform, pseudo_count = 2, categories = ["c1", "c2"]) }
}
evidence Own on M {
  observe P(p1).x = 1.5
  observe edge A(P(p1), P(p2)) present
  observe edge B(P(p2), P(p1)) chosen
}
evidence None on M { }
)";

ast::ObserveStmt edge(std::string st, std::string s, std::string type, std::string dt, std::string d,
                      Mode mode) {
  return ast::ObserveStmt::Edge{std::move(type), {std::move(st), std::move(s)},
                                {std::move(dt), std::move(d)}, mode};
}
ast::ObserveStmt attr(std::string type, std::string label, std::string name, double value) {
  return ast::ObserveStmt::Attribute{{std::move(type), std::move(label)}, std::move(name), value, {}};
}

void record(RuntimeObservations& store, const std::vector<ast::ObserveStmt>& rows) {
  for (const ast::ObserveStmt& row : rows) {
    row.visit(util::Overloaded{
        [&](const ast::ObserveStmt::Edge& e) {
          store.add_edge(e.src.node_type, e.src.label, e.edge_type, e.dst.node_type, e.dst.label,
                         e.mode);
        },
        [&](const ast::ObserveStmt::Attribute& a) {
          store.add_attribute(a.node.node_type, a.node.label, a.attr, a.value);
        },
        [](const ast::ObserveStmt::EdgeWeight&) { FAIL() << "not recorded at run time"; },
    });
  }
}

class RuntimeEvidence : public ::testing::Test {
 protected:
  void SetUp() override {
    auto compiled = parse_and_validate(kSource);
    ASSERT_TRUE(compiled) << compiled.error().message;
    program_ = std::move(*compiled);
    auto context = resolve_evidence_context("Ev", "M", program_.belief_models, program_.schemas);
    ASSERT_TRUE(context);
    context_ = *context;
  }

  const ast::EvidenceDef& block(std::string_view name) const {
    for (const auto& e : program_.evidences) {
      if (e.name == name) return e;
    }
    throw std::logic_error("no block");
  }

  // The block's observations followed by `rows`, as one list.
  std::string listed(std::string_view name, const std::vector<ast::ObserveStmt>& rows) const {
    std::vector<ast::ObserveStmt> all = block(name).observations;
    all.insert(all.end(), rows.begin(), rows.end());
    return outcome(build_graph_from_evidence_with_context(all, *context_.model, *context_.schema));
  }

  std::string stored(std::string_view name, const RuntimeObservations& store) const {
    return outcome(build_graph_from_evidence_with_context(block(name).observations, store,
                                                          *context_.model, *context_.schema));
  }

  // Both roads, after the block `name`; returns the stored road's outcome.
  // The store is read as recorded (every observation still logged), as
  // settled at each recording (a log of one byte is full), and as settled
  // every few observations; each is built twice, the second build reading
  // what the first numbered. After a block without observations the build
  // takes the store's node numbers as they are; after one with its own it
  // looks each store node up among the block's.
  std::string both(std::string_view name, const std::vector<ast::ObserveStmt>& rows) const {
    const std::string want = listed(name, rows);
    const bool own = !block(name).observations.empty();
    for (const std::size_t settle_bytes : {RuntimeObservations::kSettleBytes, std::size_t{1},
                                           std::size_t{100}}) {
      SCOPED_TRACE(settle_bytes);
      RuntimeObservations store(settle_bytes);
      record(store, rows);
      EXPECT_EQ(store.size(), rows.size());
      util::road_counts::reset();
      EXPECT_EQ(stored(name, store), want);
      EXPECT_EQ(util::road_counts::taken("evidence-nodes.store"), own ? 0u : 1u);
      EXPECT_EQ(util::road_counts::taken("evidence-nodes.looked-up"), own ? 1u : 0u);
      EXPECT_EQ(stored(name, store), want);
    }
    RuntimeObservations store;
    record(store, rows);
    return stored(name, store);
  }

  ast::ProgramAst program_;
  EvidenceContext context_;
};

TEST_F(RuntimeEvidence, StoreBuildsWhatTheListedObservationsBuild) {
  const std::string nul_a("a\0b", 3), nul_b("a\0", 2);
  struct Case {
    const char* what;
    std::vector<ast::ObserveStmt> rows;
  };
  const std::vector<Case> cases = {
      {"nothing recorded", {}},
      {"repeated labels, edges named twice, every mode",
       {attr("P", "p2", "x", 2.0), edge("P", "p2", "A", "P", "p3", Mode::Absent),
        edge("P", "p2", "A", "P", "p3", Mode::Present), attr("P", "p2", "x", -1.0),
        edge("P", "p1", "B", "P", "p3", Mode::Unchosen), edge("P", "p1", "B", "P", "p2", Mode::Chosen),
        edge("P", "p3", "B", "P", "p1", Mode::ForcedChoice), attr("Q", "p2", "z", 0.5),
        attr("P", "p2", "y", 7.0), edge("P", "p1", "A", "P", "p2", Mode::Present)}},
      {"unicode, NUL bytes, empty and long labels (inline and arena lengths)",
       {attr("P", "é", "x", 1), attr("P", "中文标签", "x", 2), attr("P", "🙂", "y", 3),
        attr("P", nul_a, "x", 4), attr("P", nul_b, "x", 5), attr("P", "a", "x", 6),
        attr("P", "", "x", 7), attr("P", "1234567", "x", 7.5), attr("P", "12345678", "x", 8), attr("P", "123456789", "x", 9),
        attr("P", "1234567890123456", "x", 10), attr("P", "12345678901234567", "x", 11),
        attr("P", std::string(300, 'z'), "y", 12), attr("P", nul_a, "y", 13),
        edge("P", nul_a, "A", "P", nul_b, Mode::Present), edge("P", "", "A", "P", "é", Mode::Absent),
        edge("P", std::string(300, 'z'), "B", "P", "12345678901234567", Mode::Chosen)}},
      {"labels shared by two node types",
       {attr("P", "same", "x", 1), attr("Q", "same", "z", 2), attr("Q", "the same long label", "z", 3),
        attr("P", "the same long label", "y", 4), attr("Q", "same", "z", 5)}},
      {"empty node type", {attr("", "p", "x", 1)}},
      {"empty attribute name", {attr("P", "p", "", 1)}},
      {"empty edge type", {edge("P", "p1", "", "P", "p2", Mode::Present)}},
      {"unknown edge type after good observations",
       {attr("P", "p5", "x", 1), edge("P", "p1", "Z", "P", "p2", Mode::Present)}},
      {"destination outside the declared categories",
       {edge("P", "p1", "C", "P", "c1", Mode::Chosen), edge("P", "p1", "C", "P", "c3", Mode::Chosen)}},
      {"node type outside the schema", {attr("R", "r", "x", 1)}},
      {"attribute outside the model", {attr("Q", "q", "x", 1)}},
      {"choice on an independent edge, then presence on a competing one",
       {edge("P", "p1", "A", "P", "p4", Mode::Chosen), edge("P", "p4", "B", "P", "p1", Mode::Present)}},
      {"failing updates: the first in the order of application is reported",
       {edge("P", "p4", "B", "P", "p1", Mode::Present), edge("P", "p1", "A", "P", "p4", Mode::Unchosen),
        attr("P", "p1", "x", 1.0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    both("Own", c.rows);
    both("None", c.rows);
  }
}

TEST_F(RuntimeEvidence, ErrorsReadTheStoredTexts) {
  const std::string nul_a("a\0b", 3);
  EXPECT_EQ(both("None", {edge("P", "p", "C", "P", nul_a, Mode::Chosen)}),
            std::string("error Validation: Destination 'a\0b' is not allowed for categorical edge "
                        "'C'; expected one of [\"c1\", \"c2\"]", 105));
  EXPECT_EQ(both("None", {edge("P", "p", "Zé", "P", "q", Mode::Chosen)}),
            "error Validation: Edge type 'Zé' not declared in belief model 'M'");
}

TEST_F(RuntimeEvidence, ClearForgetsEverythingAndRecordsAfresh) {
  const std::vector<ast::ObserveStmt> first = {attr("P", "old", "x", 1),
                                               edge("P", "old", "A", "P", "older", Mode::Present)};
  const std::vector<ast::ObserveStmt> second = {attr("P", "new", "y", 2),
                                                edge("P", "new", "B", "P", "old", Mode::Chosen)};
  RuntimeObservations store;
  record(store, first);
  store.clear();
  EXPECT_EQ(store.size(), 0u);
  EXPECT_EQ(store.node_count(), 0u);
  record(store, second);
  EXPECT_EQ(stored("None", store), listed("None", second));
}

// Many observations over few labels, so that labels repeat in every
// position and the store's tables grow several times.
TEST_F(RuntimeEvidence, RandomRecordingsAgree) {
  std::mt19937 rng(7);
  const std::vector<std::string> labels = {"", "p1", "p2", "é", std::string("n\0", 2), "a-long-label-0001",
                                           "a-long-label-0002", "twelve bytes", "x"};
  auto label = [&] { return labels[rng() % labels.size()] + std::to_string(rng() % 40); };
  std::vector<ast::ObserveStmt> rows;
  for (int i = 0; i < 3000; ++i) {
    switch (rng() % 4) {
      case 0: rows.push_back(attr("P", label(), rng() % 2 ? "x" : "y", (rng() % 200) / 10.0)); break;
      case 1: rows.push_back(edge("P", label(), "A", "P", label(), rng() % 2 ? Mode::Present : Mode::Absent)); break;
      case 2: rows.push_back(edge("P", label(), "B", "P", label(), Mode::Chosen)); break;
      default: rows.push_back(attr("Q", label(), "z", (rng() % 200) / 10.0)); break;
    }
  }
  const std::string got = both("Own", rows);
  EXPECT_EQ(got.rfind("error", 0), std::string::npos) << got.substr(0, 200);
}

// Labels as long as a UUID, about one distinct label for every two
// observations, most differing only past their first 16 bytes: the table
// of nodes grows many times, moving its slots a share at a time while the
// lookups go on (pairs met before a growth are found among the slots not
// yet moved). Cleared once grown, the store records afresh.
TEST_F(RuntimeEvidence, LongAndManyDistinctLabelsAgree) {
  std::mt19937 rng(11);
  const auto uuid = [](std::uint32_t n) {
    char text[40];
    std::snprintf(text, sizeof text, "4f1c2b7a-0000-4000-8000-%012u", n);
    return std::string(text);
  };
  std::vector<ast::ObserveStmt> rows;
  for (std::uint32_t i = 0; i < 10000; ++i) {
    const std::uint32_t src = i / 2, dst = rng() % 2500;
    if (i % 5 == 4) {
      rows.push_back(attr("P", uuid(rng() % (i / 2 + 1)), "x", i % 13));
    } else {
      rows.push_back(edge("P", uuid(src), "A", "P", uuid(dst), i % 3 ? Mode::Present : Mode::Absent));
    }
  }
  const std::string got = both("None", rows);
  EXPECT_EQ(got.rfind("error", 0), std::string::npos) << got.substr(0, 200);
  both("Own", std::vector<ast::ObserveStmt>(rows.begin(), rows.begin() + 3000));

  RuntimeObservations store;
  record(store, rows);
  EXPECT_EQ(stored("None", store), got);
  store.clear();
  const std::vector<ast::ObserveStmt> after = {attr("P", uuid(3), "x", 1),
                                               edge("P", uuid(3), "A", "P", uuid(70000), Mode::Present)};
  record(store, after);
  EXPECT_EQ(stored("None", store), listed("None", after));

  // A log of several MiB, drained while recording goes on: its numbered
  // front goes back to the system a share at a time, and the rest of it,
  // still logged or recorded after, must read as before.
  std::vector<ast::ObserveStmt> longer;
  for (int copy = 0; copy < 4; ++copy) longer.insert(longer.end(), rows.begin(), rows.end());
  RuntimeObservations drained(std::size_t{2} << 20);
  record(drained, longer);
  EXPECT_EQ(stored("None", drained), listed("None", longer));
}

// The stop check of a build may run code that builds from the same store
// on the same thread (Python runs signal handlers there): a build that is
// numbering the store asks with its lock released, so the inner build
// numbers the rest and both build the same graph, instead of waiting for
// each other forever.
TEST_F(RuntimeEvidence, ABuildFromTheStopCheckSettlesTheRest) {
  std::vector<ast::ObserveStmt> rows;
  for (int i = 0; i < 6000; ++i) {
    rows.push_back(edge("P", "n" + std::to_string(i % 1701), "A", "P", "n" + std::to_string(i % 97),
                        i % 2 ? Mode::Present : Mode::Absent));
  }
  const std::string want = listed("None", rows);
  struct Reenter {
    std::function<std::string()> build;
    bool entered = false;
    std::vector<std::string> inner;
    static bool ask(void* self) {
      auto& r = *static_cast<Reenter*>(self);
      if (!r.entered) {
        r.entered = true;
        r.inner.push_back(r.build());
      }
      return false;
    }
  };
  RuntimeObservations store;
  record(store, rows);
  Reenter reenter{[&] { return stored("None", store); }, false, {}};
  run_limits::Limits limits;
  limits.stop = {&Reenter::ask, &reenter};
  limits.poll_interval = 1;
  std::string outer;
  {
    const run_limits::ScopedLimits scope(limits);
    outer = stored("None", store);
  }
  ASSERT_EQ(reenter.inner.size(), 1u);
  EXPECT_EQ(reenter.inner[0], want);
  EXPECT_EQ(outer, want);
}

// A store read by a build, then recorded into again: the second build
// reads the numbered records and the newly logged ones as one list.
TEST_F(RuntimeEvidence, RecordingAfterABuildAddsToWhatWasNumbered) {
  const std::vector<ast::ObserveStmt> first = {attr("P", "a", "x", 1),
                                               edge("P", "a", "A", "P", "b", Mode::Present)};
  const std::vector<ast::ObserveStmt> second = {edge("P", "c", "A", "P", "a", Mode::Absent),
                                                attr("P", "b", "y", 2), attr("P", "c", "x", 3)};
  std::vector<ast::ObserveStmt> all = first;
  all.insert(all.end(), second.begin(), second.end());
  RuntimeObservations store;
  record(store, first);
  EXPECT_EQ(stored("Own", store), listed("Own", first));
  record(store, second);
  EXPECT_EQ(store.size(), all.size());
  EXPECT_EQ(stored("Own", store), listed("Own", all));
}

// Builds on several threads read one store recorded but not yet numbered:
// one of them numbers it, and all build the same graph.
TEST_F(RuntimeEvidence, ConcurrentBuildsNumberTheStoreOnce) {
  std::vector<ast::ObserveStmt> rows;
  for (int i = 0; i < 5000; ++i) {
    rows.push_back(edge("P", "n" + std::to_string(i % 300), "A", "P", "n" + std::to_string(i % 170),
                        i % 3 ? Mode::Present : Mode::Absent));
    rows.push_back(attr("P", "n" + std::to_string(i % 211), "x", i % 17));
  }
  const std::string want = listed("Own", rows);
  RuntimeObservations store;
  record(store, rows);
  std::vector<std::string> got(4);
  std::vector<std::thread> threads;
  for (std::string& out : got) threads.emplace_back([&] { out = stored("Own", store); });
  for (std::thread& t : threads) t.join();
  for (const std::string& out : got) EXPECT_EQ(out, want);
}

// A build stopped while it numbers the store (at each of its first
// questions to the stop check) leaves the store whole: a build after it,
// with more recorded meanwhile, equals the build of every observation.
TEST_F(RuntimeEvidence, AStoppedBuildLeavesTheStoreWhole) {
  struct StopAt {
    std::size_t asked = 0, at = 0;
    static bool ask(void* self) {
      auto& s = *static_cast<StopAt*>(self);
      return ++s.asked >= s.at;
    }
  };
  std::vector<ast::ObserveStmt> rows, more;
  for (int i = 0; i < 3000; ++i) {
    rows.push_back(edge("P", "n" + std::to_string(i % 701), "A", "P", "n" + std::to_string(i % 97),
                        i % 2 ? Mode::Present : Mode::Absent));
  }
  more.push_back(attr("P", "n5", "x", 2.5));
  more.push_back(edge("P", "late", "A", "P", "n5", Mode::Present));
  std::vector<ast::ObserveStmt> all = rows;
  all.insert(all.end(), more.begin(), more.end());
  const std::string want = listed("None", all);
  for (std::size_t at = 1; at <= 8; ++at) {
    SCOPED_TRACE(at);
    RuntimeObservations store;
    record(store, rows);
    {
      StopAt check{0, at};
      run_limits::Limits limits;
      limits.stop = {&StopAt::ask, &check};
      limits.poll_interval = 1;
      const run_limits::ScopedLimits scope(limits);
      const auto stopped = build_graph_from_evidence_with_context(block("None").observations, store,
                                                                  *context_.model, *context_.schema);
      ASSERT_FALSE(stopped);
      EXPECT_EQ(stopped.error().message, "run interrupted");
    }
    record(store, more);
    EXPECT_EQ(stored("None", store), want);
  }
}

}  // namespace
}  // namespace nivorel::engine::evidence::testing
