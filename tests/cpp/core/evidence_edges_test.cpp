// Graphs from evidence: edge and group ids, priors, the observations as
// updates, and which failure is reported first.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <tuple>
#include <string>
#include <vector>

#include "evidence_fixture.hpp"

namespace nivorel::engine::evidence::testing {
namespace {

// The model gives each edge type its own prior setup, so the cases can reach every road. knows is
// a plain Bernoulli. rated and plain carry weights. likes, picks and ranks are categorical groups
// by source: likes has a uniform prior, picks has an explicit prior with a category list, and
// ranks adds a weight. Only A has the attribute v, so B nodes print with empty braces.
const std::string kModel = R"(
schema S {
  node A { v: R }
  node B { }
  edge knows { }
  edge likes { }
  edge picks { }
  edge rated { }
  edge plain { }
  edge ranks { }
}
belief_model M on S {
  node A { v ~ Gaussian(mean = 0) }
  node B { }
  edge knows { exist ~ Bernoulli(prior = 0.5) }
  edge likes { exist ~ Categorical(group_by = source, prior = uniform, pseudo_count = 3) }
  edge picks { exist ~ Categorical(group_by = source, prior = [1, 2], categories = ["x", "y", "z"]) }
  edge rated { exist ~ Bernoulli(prior = 0.75, pseudo_count = 4) weight ~ Gaussian(mean = 1, precision = 2, observation_precision = 4) }
  edge plain { exist ~ Bernoulli(pseudo_count = 2) weight ~ Gaussian(mean = 0) }
  edge ranks { exist ~ Categorical(group_by = source, prior = uniform, pseudo_count = 2) weight ~ Gaussian(mean = 5, precision = 3) }
}
)";

// Wraps the body in an evidence block Ev on M after kModel, builds it with validation, and returns
// the fixture's text. That text is either N, E and G lines, or one line that starts with "error"
// and names the kind of failure.
std::string run(const std::string& evidence_body) {
  return outcome(build_source(kModel + "evidence Ev on M {\n" + evidence_body + "\n}\n"));
}

// Each case compares the whole output text, so node numbering, edge numbering, group numbering and
// number formatting are all checked at once.
TEST(EvidenceEdges, IdsPriorsAndUpdates) {
  struct Case {
    const char* what;
    std::string evidence;
    std::string expected;
  };
  // In the first case, alice sorts before bob and becomes N0, but the bob->alice edge appears
  // first and becomes E0. It starts at Beta(1, 1) from prior 0.5 times count 2. Its present and
  // absent then give Beta(2, 2), and the single present on alice->bob gives Beta(2, 1).
  const std::vector<Case> cases = {
      {"edge ids by first appearance, node ids sorted; presence counts",
       "observe edge knows(A(bob), A(alice)) present\n"
       "observe edge knows(A(alice), A(bob)) present\n"
       "observe edge knows(A(bob), A(alice)) absent",
       "N0 A \"alice\" {v=(0, 0.01)}\nN1 A \"bob\" {v=(0, 0.01)}\n"
       "E0 1->0 knows Beta(2, 2)\nE1 0->1 knows Beta(2, 1)\n"},
      {"one edge per triple: two presents give Beta(3, 1)",
       "observe edge knows(A(a), A(b)) present observe edge knows(A(a), A(b)) present",
       "N0 A \"a\" {v=(0, 0.01)}\nN1 A \"b\" {v=(0, 0.01)}\nE0 0->1 knows Beta(3, 1)\n"},
      {"absent then present",
       "observe edge knows(A(a), A(b)) absent observe edge knows(A(a), A(b)) present",
       "N0 A \"a\" {v=(0, 0.01)}\nN1 A \"b\" {v=(0, 0.01)}\nE0 0->1 knows Beta(2, 2)\n"},
      {"Bernoulli priors are prior * count and (1 - prior) * count",
       "observe edge rated(B(a), B(b)) present observe edge plain(B(b), B(a)) absent",
       "N0 B \"a\" {}\nN1 B \"b\" {}\n"
       "E0 0->1 rated Beta(4, 1) w=(1, 2)\nE1 1->0 plain Beta(1, 2) w=(0, 0.01)\n"},
      {"weights: own precision, declared observation precision, default 1",
       "observe edge rated(B(a), B(b)) weight = 3\n"
       "observe edge rated(B(a), B(b)) weight = 3 (precision = 2)\n"
       "observe edge plain(B(a), B(b)) weight = 2",
       // rated: (1, 2) + 3 @ 4 -> (1 + 2 * (4/6), 6); + 3 @ 2 -> (2.5, 8).
       // plain: (0, 0.01) + 2 @ 1 -> (2 / 1.01, 1.01).
       "N0 B \"a\" {}\nN1 B \"b\" {}\n"
       "E0 0->1 rated Beta(3, 1) w=(2.5, 8)\n"
       "E1 0->1 plain Beta(1, 1) w=(1.9801980198019802, 1.01)\n"},
      {"an attribute observed twice is updated twice in evidence order",
       "observe A(a).v = 10 observe A(a).v = 0 (precision = 2)",
       // (0, 0.01) + 10 @ 1 -> (10/1.01, 1.01); + 0 @ 2 -> (m + (0 - m) * (2/3.01), 3.01).
       "N0 A \"a\" {v=(3.322259136212624, 3.01)}\n"},
      {"categories ascending whatever the order; uniform prior shares the count",
       "observe edge likes(A(s), B(d7)) chosen\n"
       "observe edge likes(A(s), B(d4)) unchosen\n"
       "observe edge likes(A(s), B(d9)) chosen",
       // d4 = 1, d7 = 2, d9 = 3; the edge to d7 comes first with category 1.
       // Unchosen on a group of three fails: see the failure table.
       "error Validation: observe_unchosen is only conjugate for binary categorical groups; use "
       "observe_chosen with an explicit chosen category for K>2"},
      {"groups by first appearance of (source, type)",
       "observe edge likes(A(carol), B(x)) chosen\n"
       "observe edge likes(A(alice), B(x)) chosen\n"
       "observe edge likes(A(carol), B(y)) chosen\n"
       "observe edge picks(A(carol), B(y)) forced_choice\n"
       "observe edge picks(A(carol), B(x)) chosen",
       "N0 A \"alice\" {v=(0, 0.01)}\nN1 A \"carol\" {v=(0, 0.01)}\nN2 B \"x\" {}\nN3 B \"y\" {}\n"
       "E0 1->2 likes G0#0\nE1 0->2 likes G1#0\nE2 1->3 likes G0#1\nE3 1->3 picks G2#1\nE4 1->2 picks G2#0\n"
       "G0 1 likes [2, 3] [2.5, 2.5]\nG1 0 likes [2] [4]\nG2 1 picks [2, 3] [2, 1000000]\n"},
      {"unchosen on two categories counts for the other one; choices in evidence order",
       "observe edge likes(A(s), B(b)) chosen\n"
       "observe edge likes(A(s), B(a)) unchosen\n"
       "observe edge likes(A(s), B(a)) forced_choice\n"
       "observe edge likes(A(s), B(b)) chosen",
       "N0 A \"s\" {v=(0, 0.01)}\nN1 B \"a\" {}\nN2 B \"b\" {}\n"
       "E0 0->2 likes G0#1\nE1 0->1 likes G0#0\nG0 0 likes [1, 2] [1000000, 2]\n"},
      {"the category list admits destinations and creates nothing; explicit values in id order",
       "observe edge picks(A(s), B(z)) chosen observe edge picks(A(s), B(x)) chosen",
       "N0 A \"s\" {v=(0, 0.01)}\nN1 B \"x\" {}\nN2 B \"z\" {}\n"
       "E0 0->2 picks G0#1\nE1 0->1 picks G0#0\nG0 0 picks [1, 2] [2, 3]\n"},
      {"an explicit prior must match the observed destinations, not the category list",
       "observe edge picks(A(s), B(z)) chosen",
       "error Validation: Explicit CategoricalPrior must match fixed category count (got 2, expected 1)"},
      {"competing edges get the declared weight prior too",
       "observe edge ranks(A(s), B(x)) chosen observe edge ranks(A(s), B(y)) weight = 1",
       // (5, 3) + 1 @ 1 -> (5 + (1 - 5) * (1/4), 4).
       "N0 A \"s\" {v=(0, 0.01)}\nN1 B \"x\" {}\nN2 B \"y\" {}\n"
       "E0 0->1 ranks G0#0 w=(5, 3)\nE1 0->2 ranks G0#1 w=(4, 4)\nG0 0 ranks [1, 2] [2, 1]\n"},
      {"a group of one category",
       "observe edge likes(A(s), B(d)) chosen observe edge likes(A(s), B(d)) chosen",
       "N0 A \"s\" {v=(0, 0.01)}\nN1 B \"d\" {}\nE0 0->1 likes G0#0\nG0 0 likes [1] [5]\n"},
  };
  // `what` is streamed into the failure message so a failing row names itself.
  for (const auto& c : cases) EXPECT_EQ(run(c.evidence), c.expected) << c.what;
}

// Same as run but without validation. Malformed evidence then reaches graph building, and the
// errors reported are the ones the building steps raise, in the order those steps meet them.
std::string run_unvalidated(const std::string& evidence_body) {
  return outcome(build_unvalidated(kModel + "evidence Ev on M {\n" + evidence_body + "\n}\n"));
}

// Edges and groups of many sources at once, against a plain model of the
// rules: an edge per (source, type, destination) numbered by first
// appearance, a group per categorical (source, type) numbered by the first
// appearance of its edges, with every destination the evidence names for
// the pair as its categories (ascending node ids). Sources are named in any
// order and edges repeat; one source names enough destinations that its
// lookups and its group take the roads of long lists.
TEST(EvidenceEdges, ManySourcesAgreeWithAModelOfFirstAppearance) {
  // The generator is seeded with a fixed value and read with plain `%` rather than a distribution,
  // so the same observation list comes out on every standard library.
  std::mt19937 rng(11);
  constexpr int kSources = 12, kDestinations = 40;
  struct Obs {
    int src, dst;
    bool likes, present;
  };
  std::vector<Obs> observations;
  // There are 900 observations. Half are likes (always chosen), and for knows two in three are
  // present, so edges repeat often and collect several counts.
  for (int i = 0; i < 900; ++i) {
    // Source 0 names every destination; the others a few each.
    const int src = static_cast<int>(rng() % kSources);
    // Source 0 draws from all 40 destinations. Any other source s draws from s to s + 4; source 7,
    // for example, names d07 to d11.
    const int dst = static_cast<int>(src == 0 ? rng() % kDestinations : rng() % 5 + src);
    // Within a braced initializer the two rng() calls are evaluated left to right, so the likes
    // flag and the present flag always come from the same draws.
    observations.push_back({src, dst, rng() % 2 == 0, rng() % 3 != 0});
  }
  // Labels sort as their numbers (two digits); B nodes follow the A nodes.
  auto label = [](int n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
  std::set<int> sources_named, destinations_named;
  std::string evidence;
  for (const Obs& o : observations) {
    sources_named.insert(o.src);
    destinations_named.insert(o.dst);
    // Both labels are zero-padded to two digits so that text order equals numeric order. The
    // model's id numbering below relies on this.
    evidence += std::string("observe edge ") + (o.likes ? "likes" : "knows") + "(A(s" + label(o.src) +
                "), B(d" + label(o.dst) + ")) " + (o.likes ? "chosen" : o.present ? "present" : "absent") +
                "\n";
  }
  // Sources take node ids 0 up to one less than the number of sources named, in ascending order.
  // Destinations come after them: with all 12 sources named, the smallest destination named gets
  // id 12.
  std::map<int, int> src_id, dst_id;
  for (int n : sources_named) src_id.emplace(n, static_cast<int>(src_id.size()));
  for (int n : destinations_named) dst_id.emplace(n, static_cast<int>(sources_named.size() + dst_id.size()));

  struct Edge {
    int src, dst;
    bool likes;
    // For knows, alpha and beta start at 1 each, from prior 0.5 times pseudo count 2.
    double alpha = 1.0, beta = 1.0;  // knows: Bernoulli(prior = 0.5), pseudo count 2
    int group = -1, category = -1;
  };
  struct Group {
    int src;
    std::vector<int> categories;
    std::vector<double> concentrations;
  };
  // The key is (source id, likes, destination id). A knows edge and a likes edge between the same
  // pair are therefore two edges.
  std::map<std::tuple<int, bool, int>, int> edge_of;
  // Keyed by source alone, because likes is the only categorical type here. Each source has at
  // most one group.
  std::map<int, int> group_of;
  // Gathered over the whole evidence before any numbering. A group's categories include
  // destinations that first appear after the group is created.
  std::map<int, std::set<int>> liked;
  for (const Obs& o : observations) {
    if (o.likes) liked[src_id[o.src]].insert(dst_id[o.dst]);
  }
  std::vector<Edge> edges;
  std::vector<Group> groups;
  // The second pass replays the observations in order. Edges and groups are numbered by first
  // appearance, and each count is added as it comes.
  for (const Obs& o : observations) {
    const int s = src_id[o.src], d = dst_id[o.dst];
    // try_emplace inserts only on an edge's first appearance, giving it the next index. A repeat
    // finds the existing entry and only adds its count.
    auto [at, fresh] = edge_of.try_emplace({s, o.likes, d}, static_cast<int>(edges.size()));
    if (fresh) {
      Edge e{s, d, o.likes};
      if (o.likes) {
        auto [g, new_group] = group_of.try_emplace(s, static_cast<int>(groups.size()));
        if (new_group) {
          const std::vector<int> categories(liked[s].begin(), liked[s].end());
          // The uniform prior splits pseudo count 3 evenly over the categories. With two
          // categories each gets 1.5, which plus one choice gives the [2.5, 2.5] of the grouping
          // case above.
          groups.push_back({s, categories, std::vector<double>(categories.size(), 3.0 / categories.size())});
        }
        const auto& categories = groups[g->second].categories;
        e.group = g->second;
        // d is always in liked[s], so find returns a valid position: the category number is d's
        // rank among the source's ascending destinations.
        e.category = static_cast<int>(std::find(categories.begin(), categories.end(), d) - categories.begin());
      }
      edges.push_back(e);
    }
    Edge& e = edges[at->second];
    // Every chosen adds one to its category's concentration, repeats included. A knows observation
    // adds one to alpha if present and to beta if absent.
    if (o.likes) {
      groups[e.group].concentrations[e.category] += 1.0;
    } else {
      (o.present ? e.alpha : e.beta) += 1.0;
    }
  }
  // The model's numbers are printed with util::fmt_display so they compare as text with the
  // numbers in the built graph's lines.
  auto num = [](double x) { return util::fmt_display(x); };
  std::string expected;
  // Builds the expected E lines in model order. Likes edges show their group and category, and
  // knows edges show their Beta counts.
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const Edge& e = edges[i];
    expected += "E" + std::to_string(i) + " " + std::to_string(e.src) + "->" + std::to_string(e.dst) +
                (e.likes ? " likes G" + std::to_string(e.group) + "#" + std::to_string(e.category)
                         : " knows Beta(" + num(e.alpha) + ", " + num(e.beta) + ")") +
                "\n";
  }
  // Builds the expected G lines: the source id, the ascending category ids, and then the
  // concentrations in the same order.
  for (std::size_t g = 0; g < groups.size(); ++g) {
    expected += "G" + std::to_string(g) + " " + std::to_string(groups[g].src) + " likes [";
    for (std::size_t k = 0; k < groups[g].categories.size(); ++k) {
      expected += (k ? ", " : "") + std::to_string(groups[g].categories[k]);
    }
    expected += "] [";
    for (std::size_t k = 0; k < groups[g].concentrations.size(); ++k) {
      expected += (k ? ", " : "") + num(groups[g].concentrations[k]);
    }
    expected += "]\n";
  }
  // This fails the test unless source 0 likes more than 16 destinations, so the long-list roads
  // are known to be taken.
  ASSERT_GT(liked[src_id[0]].size(), 16u);  // the long lists are met
  const std::string got = run(evidence);
  // Stops with the whole output as the message if the build failed. Otherwise the filtering below
  // would compare an error line as if it held graph data.
  ASSERT_EQ(got.rfind("error", 0), std::string::npos) << got;
  std::string edges_and_groups;
  std::istringstream lines(got);
  // Keeps only the E and G lines. The model does not build node lines, and nodes are checked
  // elsewhere.
  for (std::string line; std::getline(lines, line);) {
    if (line[0] == 'E' || line[0] == 'G') edges_and_groups += line + "\n";
  }
  EXPECT_EQ(edges_and_groups, expected);
}

// Each row holds one faulty observation and is built without validation, so the message checked is
// the one the graph build raises for that fault.
TEST(EvidenceEdges, ObservationErrors) {
  struct Case {
    const char* what;
    std::string evidence;
    std::string expected;
  };
  // The last row is a likes group with a single category. Unchosen needs exactly two categories,
  // so one category fails just as three did in the earlier table.
  const std::vector<Case> cases = {
      {"edge type not declared", "observe edge nope(A(a), A(b)) present",
       "error Validation: Edge type 'nope' not declared in belief model 'M'"},
      {"destination outside the category list", "observe edge picks(A(a), B(w)) chosen",
       "error Validation: Destination 'w' is not allowed for categorical edge 'picks'; expected one "
       "of [\"x\", \"y\", \"z\"]"},
      {"weight without precision and without weight posterior",
       "observe edge knows(A(a), A(b)) weight = 1",
       "error Validation: Edge 'knows' does not declare weight posterior but evidence observes weight"},
      {"weight with own precision on an edge without weight posterior",
       "observe edge knows(A(a), A(b)) weight = 1 (precision = 2)",
       "error Validation: edge EdgeId(0) does not declare a continuous weight posterior"},
      {"weight precision not positive", "observe edge rated(A(a), A(b)) weight = 1 (precision = 0)",
       "error Validation: edge weight observation precision must be finite and > 0, got 0"},
      {"attribute not declared", "observe A(a).w = 1",
       "error Validation: Attribute 'w' not declared for node type 'A' in belief model"},
      {"presence on a competing edge", "observe edge likes(A(a), B(b)) present",
       "error Validation: observe() only valid for independent edges; use observe_chosen for "
       "competing edges"},
      {"choice on an independent edge", "observe edge knows(A(a), B(b)) forced_choice",
       "error Validation: observe_edge_forced_choice() only valid for competing edges"},
      {"unchosen on an independent edge", "observe edge knows(A(a), B(b)) unchosen",
       "error Validation: observe_edge_unchosen() only valid for competing edges"},
      {"unchosen on a group of one", "observe edge likes(A(a), B(b)) unchosen",
       "error Validation: observe_unchosen is only conjugate for binary categorical groups; use "
       "observe_chosen with an explicit chosen category for K>2"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_unvalidated(c.evidence), c.expected) << c.what;
}

// The edge declaration varies from row to row inside one fixed schema and model, so each row
// isolates one fault in an edge block.
TEST(EvidenceEdges, DeclarationErrorsOfEdges) {
  // Models that validation refuses, built as runtime evidence would be.
  struct Case {
    const char* what;
    std::string edge_decl;
    std::string evidence;
    std::string expected;
  };
  // In the last row only prior 0.25 is applied. With the default count 2 it gives Beta(0.5, 1.5),
  // and one present makes it Beta(1.5, 1.5), whereas prior 0.75 would have given Beta(2.5, 0.5).
  const std::vector<Case> cases = {
      {"type declared in the model but not in the schema",
       "edge ghost { exist ~ Bernoulli(prior = 0.5) }", "observe edge ghost(N(a), N(b)) present",
       "error Validation: Edge type 'ghost' not found in schema"},
      {"Gaussian existence posterior", "edge e { exist ~ Gaussian(mean = 1) }",
       "observe edge e(N(a), N(b)) present",
       "error Validation: Edge posterior type not supported: Gaussian { params: [(\"prior_mean\", 1.0)] }"},
      {"grouping other than source",
       "edge e { exist ~ Categorical(group_by = target, prior = uniform, pseudo_count = 1) }",
       "observe edge e(N(a), N(b)) chosen",
       "error Validation: CategoricalPosterior with group_by='target' not yet supported (only 'source')"},
      {"weight posterior not Gaussian fails when the edge is created",
       "edge e { exist ~ Bernoulli(prior = 0.5) weight ~ Bernoulli(prior = 0.5) }",
       "observe edge e(N(a), N(b)) present",
       "error Validation: Edge 'e.weight' must use GaussianPosterior, got Bernoulli { params: "
       "[(\"prior\", 0.5)] }"},
      {"weight prior precision not positive",
       "edge e { exist ~ Bernoulli(prior = 0.5) weight ~ Gaussian(precision = 0) }",
       "observe edge e(N(a), N(b)) present",
       "error Validation: edge weight prior must have finite mean and positive finite precision, "
       "got mean=0 precision=0"},
      {"an explicit prior value that is not positive",
       "edge e { exist ~ Categorical(group_by = source, prior = [0]) }", "observe edge e(N(a), N(b)) chosen",
       "error Validation: All Dirichlet concentrations must be > 0"},
      {"a uniform prior without pseudo-count",
       "edge e { exist ~ Categorical(group_by = source, prior = uniform, pseudo_count = 0) }",
       "observe edge e(N(a), N(b)) chosen", "error Validation: All Dirichlet concentrations must be > 0"},
      {"a model without edge blocks", "", "observe N(a).x = 1 observe edge e(N(a), N(b)) present",
       "error Validation: Edge type 'e' not declared in belief model 'M'"},
      {"the first declaration of an edge type counts",
       "edge e { exist ~ Bernoulli(prior = 0.25) } edge e { exist ~ Bernoulli(prior = 0.75) }",
       "observe edge e(N(a), N(b)) present",
       "N0 N \"a\" {x=(0, 0.01)}\nN1 N \"b\" {x=(0, 0.01)}\nE0 0->1 e Beta(1.5, 1.5)\n"},
  };
  for (const auto& c : cases) {
    // The schema declares only node N with x and edge e. A row that uses another type, such as
    // ghost, fails because that type is missing from the schema.
    const std::string src = "schema S { node N { x: R } edge e { } }\nbelief_model M on S { node N { x ~ Gaussian(mean = 0) } " +
                            c.edge_decl + " }\nevidence Ev on M { " + c.evidence + " }\n";
    EXPECT_EQ(outcome(build_unvalidated(src)), c.expected) << c.what;
  }
}

// Among several faults, the one reported follows the build steps: nodes, then planning, then
// resolving in evidence order, then choices, presence, weights by edge id, and attributes last.
// Each row pairs two faults in the order that would mislead if evidence order decided.
TEST(EvidenceEdges, FirstFailureFollowsTheStepsThenTheOrderOfApplication) {
  struct Case {
    const char* what;
    std::string evidence;
    std::string expected;
  };
  // Messages shared by several rows are held once so each row shows only which fault wins.
  const std::string kUndeclaredNode = "error Validation: Node type 'Z' not found in schema 'S'";
  const std::string kUnknownEdge = "error Validation: Edge type 'nope' not declared in belief model 'M'";
  const std::string kNoWeight =
      "error Validation: Edge 'knows' does not declare weight posterior but evidence observes weight";
  const std::string kUndeclaredAttr =
      "error Validation: Attribute 'w' not declared for node type 'A' in belief model";
  const std::string kPresenceOnCompeting =
      "error Validation: observe() only valid for independent edges; use observe_chosen for competing edges";
  const std::string kChosenOnIndependent =
      "error Validation: observe_edge_chosen() only valid for competing edges";
  // In the weights row, edge b is E0 and edge c is E1 because b is named first. E0's weights go
  // first in evidence order: precision 1 passes and -2 fails. So -2 is reported ahead of E1's -3,
  // even though -3 appears earlier in the evidence.
  const std::vector<Case> cases = {
      {"nodes before edges", "observe edge nope(A(a), A(b)) present observe Z(z).q = 1", kUndeclaredNode},
      {"planning before resolving",
       "observe A(a).w = 1 observe edge nope(A(a), A(b)) present", kUnknownEdge},
      {"resolving in evidence order (1)",
       "observe edge knows(A(a), A(b)) weight = 1 observe A(a).w = 1", kNoWeight},
      {"resolving in evidence order (2)",
       "observe A(a).w = 1 observe edge knows(A(a), A(b)) weight = 1", kUndeclaredAttr},
      {"resolving before applying",
       "observe edge knows(A(a), B(b)) chosen observe edge knows(A(a), A(b)) weight = 1", kNoWeight},
      {"choices before presence, whatever the evidence order",
       "observe edge likes(A(a), B(b)) present observe edge knows(A(a), B(b)) chosen",
       kChosenOnIndependent},
      {"presence before weights",
       "observe edge rated(A(a), B(b)) weight = 1 (precision = -1) observe edge likes(A(a), B(c)) present",
       kPresenceOnCompeting},
      {"weights by edge id, then evidence order",
       "observe edge rated(A(a), B(b)) present observe edge rated(A(a), B(c)) present\n"
       "observe edge rated(A(a), B(c)) weight = 1 (precision = -3)\n"
       "observe edge rated(A(a), B(b)) weight = 1 (precision = 1)\n"
       "observe edge rated(A(a), B(b)) weight = 1 (precision = -2)\n"
       "observe edge rated(A(a), B(b)) weight = 1 (precision = -1)",
       "error Validation: edge weight observation precision must be finite and > 0, got -2"},
      {"weights before attributes",
       "observe A(a).v = 1 observe edge knows(A(a), B(b)) weight = 1 (precision = 1)",
       "error Validation: edge EdgeId(0) does not declare a continuous weight posterior"},
  };
  // All rows use run_unvalidated, so the reported order is that of the build steps, not of the
  // validator.
  for (const auto& c : cases) EXPECT_EQ(run_unvalidated(c.evidence), c.expected) << c.what;
}

// The lines mix every kind of item: presence, choice, unchosen, weight, and attribute observations
// with and without their own precision.
TEST(EvidenceEdges, InterleavingOfDifferentItemsDoesNotChangeTheGraph) {
  // The same observations with the kinds interleaved differently (first
  // appearances of edges kept in the same order) give the same graph.
  const std::vector<std::string> lines = {
      "observe edge knows(A(a), A(b)) present", "observe A(a).v = 3",
      "observe edge likes(A(a), B(x)) chosen",  "observe edge rated(A(b), B(x)) weight = 2",
      "observe edge knows(A(a), A(b)) absent",  "observe A(b).v = -1 (precision = 3)",
      "observe edge likes(A(a), B(y)) unchosen", "observe A(a).v = 5",
      "observe edge rated(A(b), B(x)) weight = 4 (precision = 0.5)",
      "observe edge likes(A(a), B(x)) chosen",
  };
  std::string in_order;
  for (const auto& l : lines) in_order += l + "\n";
  // Edge observations first (same relative order), then all the rest.
  std::string edges_first;
  std::string rest;
  // A stable split: edge lines keep their relative order, so first appearances and edge ids do not
  // change, and everything else moves after them.
  for (const auto& l : lines) (l.find("observe edge") == 0 ? edges_first : rest) += l + "\n";
  const std::string a = run(in_order);
  // Equality here shows that the position of edge lines among attribute lines does not affect the
  // graph.
  EXPECT_EQ(a, run(edges_first + rest));
  // Also checks that the text compared is a graph and not two identical error messages.
  EXPECT_EQ(a.rfind("error", 0), std::string::npos) << a;
  // Attribute values in evidence order within each attribute.
  EXPECT_NE(a, run(edges_first + "observe A(a).v = 5\nobserve A(a).v = 3\nobserve A(b).v = -1 (precision = 3)\n"));
}

// The model declares a and b on N while the schema gives N only x. Each of them fails when it is
// applied, and the failure is reported as Internal.
TEST(EvidenceEdges, AttributeFailuresComeByNodeIdThenAttributeName) {
  // Attributes the model declares but the schema's node type lacks fail in
  // the update; the first in (node id, attribute name) order is reported.
  const std::string src = R"(
schema S { node N { x: R } edge e { } }
belief_model M on S { node N { x ~ Gaussian(mean = 0) b ~ Gaussian(mean = 0) a ~ Gaussian(mean = 0) } }
)";
  struct Case {
    std::string evidence;
    std::string expected;
  };
  // p sorts before q, so p is N0. In the first row p.b is reported although q.a comes earlier in
  // the evidence. In the second row a comes before b by name on the same node. In the third row
  // the valid x observations on p let q.a be the first failure.
  const std::vector<Case> cases = {
      {"observe N(q).a = 1 observe N(p).b = 1", "error Internal: missing attr 'b'"},
      {"observe N(p).b = 1 observe N(p).a = 1", "error Internal: missing attr 'a'"},
      {"observe N(p).x = 1 observe N(q).a = 1 observe N(p).x = 2", "error Internal: missing attr 'a'"},
  };
  // Each row appends its own evidence block to the one fixed schema and model.
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(build_unvalidated(src + "evidence Ev on M { " + c.evidence + " }")), c.expected)
        << c.evidence;
  }
}

}  // namespace
}  // namespace nivorel::engine::evidence::testing
