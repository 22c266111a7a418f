// The entries: resolving the block's belief model and schema, and running
// the steps of a build in order.
#include "core/engine/evidence/build_graph_from_evidence.hpp"

#include <utility>

#include "core/engine/evidence/build_state.hpp"
#include "core/engine/evidence/messages.hpp"
#include "core/engine/run_limits/building.hpp"
#include "core/engine/run_limits/run_limits.hpp"

namespace nivorel::engine::evidence {

// Two scans in program order. The model is looked up first, so a missing model is reported before
// any schema is searched.
errors::ExecResult<EvidenceContext> resolve_evidence_context(
    std::string_view evidence_name, std::string_view model_name,
    std::span<const ast::BeliefModel> belief_models, std::span<const ast::Schema> schemas) {
  // The first declaration of a name wins; later ones are never consulted.
  const ast::BeliefModel* model = nullptr;
  for (const ast::BeliefModel& m : belief_models) {
    if (m.name == model_name) {
      model = &m;
      break;
    }
  }
  if (!model) {
    return errors::fail(errors::Validation, msg::kUnknownBeliefModel, evidence_name, model_name);
  }
  // The schema name comes from the model found, not from the block. A found model whose schema is
  // absent fails naming the model and that schema.
  for (const ast::Schema& s : schemas) {
    if (s.name == model->on_schema) return EvidenceContext{model, &s};
  }
  return errors::fail(errors::Validation, msg::kUnknownSchema, model->name, model->on_schema);
}

namespace {

// The steps must run in this order: nodes are collected before they are created, edges are planned
// once nodes exist, and observations are applied last. NIVOREL_TRY returns the first failing
// step's error, so the partially built state is dropped and never returned.
errors::ExecResult<graph::BeliefGraph> build(std::span<const ast::ObserveStmt> observations,
                                             const RuntimeObservations* added,
                                             const ast::BeliefModel& model,
                                             const ast::Schema& schema) {
  const run_limits::Building building(msg::kBuildingGraph, model.name);
  const detail::ModelIndex index(model, schema);
  detail::BuildState state(index, detail::Observations(observations, added));
  NIVOREL_TRY(detail::collect_nodes(state));
  NIVOREL_TRY(detail::create_nodes(state));
  NIVOREL_TRY(detail::plan_edges(state));
  NIVOREL_TRY(detail::resolve_and_apply_observations(state));
  // These finishing calls run once, after every observation has been applied. The graph is then
  // moved out of the state, which ends with this function.
  state.graph.index_new_edges();
  state.graph.ensure_owned();
  return std::move(state.graph);
}

}  // namespace

errors::ExecResult<graph::BeliefGraph> build_graph_from_evidence_with_context(
    std::span<const ast::ObserveStmt> observations, const ast::BeliefModel& model,
    const ast::Schema& schema) {
  // A null store makes the build see only the block's own observations.
  return build(observations, nullptr, model, schema);
}

errors::ExecResult<graph::BeliefGraph> build_graph_from_evidence_with_context(
    std::span<const ast::ObserveStmt> observations, const RuntimeObservations& added,
    const ast::BeliefModel& model, const ast::Schema& schema) {
  // The store is borrowed by address for the build, so its observations are read in place after
  // the block's own.
  return build(observations, &added, model, schema);
}

errors::ExecResult<graph::BeliefGraph> build_graph_from_evidence(const ast::EvidenceDef& definition,
                                                                 const ast::ProgramAst& program) {
  // A failed resolution returns its Validation error before any building starts.
  NIVOREL_ASSIGN_OR_RETURN(EvidenceContext context,
                           resolve_evidence_context(definition.name, definition.on_model,
                                                    program.belief_models, program.schemas));
  return build_graph_from_evidence_with_context(definition.observations, *context.model,
                                                *context.schema);
}

namespace detail {

std::optional<double> find_param(const ast::PosteriorParams& params, std::string_view name) {
  // A scan in parameter order, so a repeated name yields its first value; nullopt when no key
  // matches.
  for (const auto& [key, value] : params) {
    if (key == name) return value;
  }
  return std::nullopt;
}

namespace {
// Numbers the names of `list` by first appearance and records the position
// of each name's first declaration.
template <class List, class Name>
void index_first(NameTable& table, std::vector<std::uint32_t>* positions, const List& list,
                 Name name) {
  // A name is new exactly when add grows the table, and only then is i recorded, so positions[n]
  // is where name number n first appears. For example, the names a, b, a get numbers 0, 1, 0 with
  // positions 0, 1, and the second a records nothing.
  for (std::uint32_t i = 0; i < list.size(); ++i) {
    const std::size_t before = table.size();
    table.add(name(list[i]));
    if (positions && table.size() > before) positions->push_back(i);
  }
}
}  // namespace

ModelIndex::ModelIndex(const ast::BeliefModel& model, const ast::Schema& schema)
    : model_(model), schema_(schema) {
  index_first(edge_decls_, &edge_decl_pos_, model.edges,
              [](const auto& d) -> std::string_view { return d.edge_type; });
  index_first(node_decls_, &node_decl_pos_, model.nodes,
              [](const auto& d) -> std::string_view { return d.node_type; });
  index_first(schema_nodes_, &schema_node_pos_, schema.nodes,
              [](const auto& d) -> std::string_view { return d.name; });
  // Schema edges are only tested for membership, so no positions are kept for them.
  index_first(schema_edges_, nullptr, schema.edges,
              [](const auto& d) -> std::string_view { return d.name; });
}

const ast::NodeBeliefDecl* ModelIndex::node_decl(std::string_view node_type) const {
  // Type to number, then number to the position of its first declaration in model.nodes; kNone
  // gives nullptr.
  const std::uint32_t n = node_decls_.find(node_type);
  return n == kNone ? nullptr : &model_.nodes[node_decl_pos_[n]];
}

const ast::NodeDef* ModelIndex::schema_node(std::string_view node_type) const {
  // The same two-step lookup, into the schema's node list.
  const std::uint32_t n = schema_nodes_.find(node_type);
  return n == kNone ? nullptr : &schema_.nodes[schema_node_pos_[n]];
}

}  // namespace detail
}  // namespace nivorel::engine::evidence
