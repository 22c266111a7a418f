// Belief model checks: schema references, node and edge types, attributes,
// posterior families and their parameters, correlations between attributes.
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "frontend/ast/debug_print.hpp"
#include "util/number_format.hpp"
#include "frontend/validate/messages.hpp"
#include "frontend/validate/stage_checks.hpp"
#include "util/debug_string.hpp"

namespace nivorel::validate {

namespace {

// Parameter names of the form corr_<attr> give a correlation with attribute <attr> of the same
// node block.
constexpr std::string_view kCorrPrefix = "corr_";
// Two correlation values, or a self-correlation and 1.0, count as equal when they differ by at
// most this much.
constexpr double kCorrTolerance = 1e-12;

// Every check of one belief model reports with the same context and span.
struct ModelReporter {
  // All reports of one check_belief_model call share this context and optional span, so fail needs
  // only the message.
  errors::ValidationContext context;
  std::optional<errors::SourceRange> span;

  CheckResult fail(std::string message) const {
    return util::fail(validation_error(std::move(message), context, span));
  }
};

std::string num(double v) { return util::fmt_display(v); }

// Checks each parameter in stored order and reports the first problem. Finiteness is tested before
// the name, so an unknown name with a NaN value reports as not finite. prior must lie strictly
// between 0 and 1 (prior=1.0 fails) and pseudo_count must be above 0. A repeated name fails, and
// an absent one is allowed.
CheckResult check_bernoulli_params(std::string_view subject, const ast::PosteriorParams& params,
                                   const ModelReporter& report) {
  bool seen_prior = false;
  bool seen_pseudo_count = false;
  for (const auto& [name, value] : params) {
    if (!std::isfinite(value)) return report.fail(util::format(msg::kBernNotFinite, subject, name, num(value)));
    if (name == "prior") {
      if (seen_prior) return report.fail(util::format(msg::kBernPriorTwice, subject));
      seen_prior = true;
      if (!(value > 0.0 && value < 1.0)) return report.fail(util::format(msg::kBernPriorRange, subject, num(value)));
    } else if (name == "pseudo_count") {
      if (seen_pseudo_count) return report.fail(util::format(msg::kBernPseudoCountTwice, subject));
      seen_pseudo_count = true;
      if (!(value > 0.0)) return report.fail(util::format(msg::kBernPseudoCountRange, subject, num(value)));
    } else {
      return report.fail(util::format(msg::kBernUnknownParam, subject, name));
    }
  }
  return {};
}

// group_by must be exactly source. A prior that is not Uniform is read as Explicit, whose
// concentrations must be non-empty and each finite and positive; a failing element is reported by
// its zero-based index.
CheckResult check_categorical(const ast::PosteriorType::Categorical& cat, const ModelReporter& report) {
  if (cat.group_by != "source") return report.fail(util::format(msg::kCatGroupBy, cat.group_by));
  if (const auto* u = cat.prior.get_if<ast::CategoricalPrior::Uniform>()) {
    if (!(std::isfinite(u->pseudo_count) && u->pseudo_count > 0.0)) {
      return report.fail(util::format(msg::kCatPseudoCount, num(u->pseudo_count)));
    }
  } else {
    const auto& values = cat.prior.as<ast::CategoricalPrior::Explicit>().concentrations;
    if (values.empty()) return report.fail(util::format(msg::kCatPriorEmpty));
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (!(std::isfinite(values[i]) && values[i] > 0.0)) {
        return report.fail(util::format(msg::kCatPriorElement, std::to_string(i), num(values[i])));
      }
    }
  }
  // Categories are optional, but a given list must be non-empty. No name may be blank after
  // trimming Unicode white space, and no name may repeat exactly. The untrimmed name is what is
  // compared, so "a" and "a " both pass.
  if (cat.categories) {
    const auto& names = *cat.categories;
    if (names.empty()) return report.fail(util::format(msg::kCatCategoriesEmpty));
    NameSet earlier;
    for (const std::string& name : names) {
      if (util::trim_unicode_whitespace(name).empty()) return report.fail(util::format(msg::kCatCategoryBlank));
      if (!earlier.insert(name).second) return report.fail(util::format(msg::kCatCategoryTwice, name));
    }
  }
  return {};
}

CheckResult check_existence(std::string_view edge_type, const ast::PosteriorType& exist,
                            const ModelReporter& report) {
  const std::string subject = util::format(msg::kSubjectEdgeExist, edge_type);
  // Bernoulli and Categorical existence posteriors go to their own checks; a kind outside these
  // three falls through to success.
  switch (exist.kind()) {
    case ast::PosteriorType::Kind::Bernoulli:
      return check_bernoulli_params(subject, exist.as<ast::PosteriorType::Bernoulli>().params, report);
    case ast::PosteriorType::Kind::Gaussian: {
      // Rejected either way; a faulty parameter is reported first.
      const auto& params = exist.as<ast::PosteriorType::Gaussian>().params;
      if (CheckResult r = validate_gaussian_params(subject, params, report.context, report.span); !r) return r;
      return report.fail(util::format(msg::kExistFamily, subject));
    }
    case ast::PosteriorType::Kind::Categorical:
      return check_categorical(exist.as<ast::PosteriorType::Categorical>(), report);
  }
  return {};
}

// A Gaussian posterior with valid parameters, or the first failure.
CheckResult check_gaussian_slot(std::string_view subject, const ast::PosteriorType& posterior,
                                const ModelReporter& report) {
  // Anything but a Gaussian posterior fails with the posterior's debug text; a Gaussian one has
  // its parameters checked.
  const auto* g = posterior.get_if<ast::PosteriorType::Gaussian>();
  if (g == nullptr) return report.fail(util::format(msg::kMustUseGaussian, subject, ast::debug_string(posterior)));
  return validate_gaussian_params(subject, g->params, report.context, report.span);
}

// Correlation values of one node block, by unordered attribute pair.
using CorrelationMap = std::map<std::pair<std::string, std::string>, double>;

// Only names that start with corr_ and are longer than it are read here; the bare prefix was
// already refused by validate_gaussian_params. The target must be declared in the same block, not
// merely in the schema.
CheckResult check_correlations(std::string_view subject, const std::string& node_type, const std::string& attr,
                               const ast::PosteriorParams& params, const NameSet& block_attrs,
                               CorrelationMap& correlations, const ModelReporter& report) {
  for (const auto& [name, value] : params) {
    if (name.size() <= kCorrPrefix.size() || !name.starts_with(kCorrPrefix)) continue;
    const std::string target = name.substr(kCorrPrefix.size());
    if (!contains(block_attrs, target)) {
      return report.fail(util::format(msg::kCorrUnknownAttr, subject, name, target));
    }
    // A self-correlation such as corr_x on attribute x must equal 1 within the tolerance.
    if (target == attr && std::fabs(value - 1.0) > kCorrTolerance) {
      return report.fail(util::format(msg::kCorrSelf, subject, num(value)));
    }
    // std::string compares bytes as unsigned, a prefix first.
    auto key = attr < target ? std::make_pair(attr, target) : std::make_pair(target, attr);
    auto it = correlations.find(key);
    if (it != correlations.end() && std::fabs(it->second - value) > kCorrTolerance) {
      return report.fail(util::format(msg::kCorrConflict, node_type, key.first, node_type, key.second,
                                                         num(it->second), num(value)));
    }
    correlations.insert_or_assign(std::move(key), value);
  }
  return {};
}

// Linear search by exact name; returns the first node type with that name, or null.
const ast::NodeDef* find_node_type(const ast::Schema& schema, std::string_view name) {
  for (const ast::NodeDef& n : schema.nodes) {
    if (n.name == name) return &n;
  }
  return nullptr;
}

// Same exact-name linear search as find_node_type, over attributes here and over edge types below.
bool has_attribute(const ast::NodeDef& node, std::string_view name) {
  for (const ast::AttrDef& a : node.attrs) {
    if (a.name == name) return true;
  }
  return false;
}

bool has_edge_type(const ast::Schema& schema, std::string_view name) {
  for (const ast::EdgeDef& e : schema.edges) {
    if (e.name == name) return true;
  }
  return false;
}

// The node type must be in the schema. Each attribute in turn must be a schema attribute of that
// type, appear once, hold a valid Gaussian posterior and then have consistent correlations. The
// correlation map lives for one block only.
CheckResult check_node_block(const ast::BeliefModel& model, const ast::Schema& schema,
                             const ast::NodeBeliefDecl& block, const ModelReporter& report) {
  const ast::NodeDef* node = find_node_type(schema, block.node_type);
  if (node == nullptr) return report.fail(util::format(msg::kNodeTypeNotInSchema, block.node_type, schema.name));

  NameSet declared;  // the block's attributes, wherever they stand in it
  // Collected before the loop so a correlation may name an attribute that appears later in the
  // block. Repeats collapse here, which is why checked is kept separately.
  for (const auto& entry : block.attrs) declared.insert(entry.first);
  NameSet checked;
  CorrelationMap correlations;

  for (const auto& [attr, posterior] : block.attrs) {
    if (!has_attribute(*node, attr)) {
      return report.fail(util::format(msg::kAttrNotInSchema, block.node_type, attr, schema.name));
    }
    if (!checked.insert(attr).second) {
      return report.fail(util::format(msg::kAttrDeclaredTwice, block.node_type, attr, model.name));
    }
    const std::string subject = util::format(msg::kSubjectNodeAttr, block.node_type, attr);
    if (CheckResult r = check_gaussian_slot(subject, posterior, report); !r) return r;
    // Reached only after check_gaussian_slot has confirmed the Gaussian kind.
    const auto& params = posterior.as<ast::PosteriorType::Gaussian>().params;
    if (CheckResult r = check_correlations(subject, block.node_type, attr, params, declared, correlations, report);
        !r) {
      return r;
    }
  }
  return {};
}

}  // namespace

// Checks each parameter in stored order, finiteness first, then by name. prior_mean takes any
// finite value, both precisions must be above 0, and corr_<attr> must lie in [-1, 1] with each
// target once; the bare prefix and any other name fail. Absent parameters are allowed, and targets
// are not matched to attributes here. Example: corr_x=1.5 fails the range check.
CheckResult validate_gaussian_params(std::string_view subject, const ast::PosteriorParams& params,
                                     const errors::ValidationContext& context,
                                     std::optional<errors::SourceRange> span) {
  auto fail = [&](std::string message) -> CheckResult {
    return util::fail(validation_error(std::move(message), context, span));
  };
  bool seen_mean = false;
  bool seen_precision = false;
  bool seen_obs_precision = false;
  NameSet seen_targets;
  for (const auto& [name, value] : params) {
    if (!std::isfinite(value)) return fail(util::format(msg::kGaussNotFinite, subject, name, num(value)));
    if (name == "prior_mean") {
      if (seen_mean) return fail(util::format(msg::kGaussPriorMeanTwice, subject));
      seen_mean = true;
    } else if (name == "prior_precision") {
      if (seen_precision) return fail(util::format(msg::kGaussPriorPrecisionTwice, subject));
      seen_precision = true;
      if (!(value > 0.0)) return fail(util::format(msg::kGaussPriorPrecisionRange, subject, num(value)));
    } else if (name == "observation_precision") {
      if (seen_obs_precision) return fail(util::format(msg::kGaussObsPrecisionTwice, subject));
      seen_obs_precision = true;
      if (!(value > 0.0)) return fail(util::format(msg::kGaussObsPrecisionRange, subject, num(value)));
    } else if (!name.starts_with(kCorrPrefix)) {
      return fail(util::format(msg::kGaussUnknownParam, subject, name));
    } else if (name.size() == kCorrPrefix.size()) {
      return fail(util::format(msg::kGaussCorrNoTarget, subject, name));
    } else {
      if (std::fabs(value) > 1.0) return fail(util::format(msg::kGaussCorrRange, subject, name, num(value)));
      if (!seen_targets.insert(name.substr(kCorrPrefix.size())).second) {
        return fail(util::format(msg::kGaussCorrTwice, subject, name));
      }
    }
  }
  return {};
}

// The schema is found by the model's on_schema name. Node blocks are checked in order, then edge
// blocks, and the first failure is returned.
CheckResult check_belief_model(const ast::ProgramAst& program, const ast::BeliefModel& model,
                               std::optional<errors::SourceRange> span) {
  const ModelReporter report{errors::ValidationContext::BeliefModel{model.name}, span};
  const ast::Schema* schema = find_schema(program, model.on_schema);
  if (schema == nullptr) return report.fail(util::format(msg::kUnknownSchema, model.name, model.on_schema));

  for (const ast::NodeBeliefDecl& block : model.nodes) {
    if (CheckResult r = check_node_block(model, *schema, block, report); !r) return r;
  }

  // Existence posterior of the first block of each edge type.
  std::unordered_map<std::string_view, const ast::PosteriorType*> edge_types;
  for (const ast::EdgeBeliefDecl& block : model.edges) {
    if (!has_edge_type(*schema, block.edge_type)) {
      return report.fail(util::format(msg::kEdgeTypeNotInSchema, block.edge_type, schema->name));
    }
    if (CheckResult r = check_existence(block.edge_type, block.exist, report); !r) return r;
    // The weight posterior is optional; when present, it must be a valid Gaussian.
    if (block.weight) {
      const std::string subject = util::format(msg::kSubjectEdgeWeight, block.edge_type);
      if (CheckResult r = check_gaussian_slot(subject, *block.weight, report); !r) return r;
    }
    // Recorded after the block's own checks, so a repeated edge type block is fully checked before
    // its repeat is reported. The message shows the existence posterior of the first block, whose
    // key views that block's edge_type string.
    auto [it, fresh] = edge_types.try_emplace(block.edge_type, &block.exist);
    if (!fresh) {
      return report.fail(util::format(msg::kEdgeTypeDeclaredTwice, block.edge_type, model.name, ast::debug_string(*it->second)));
    }
  }
  return {};
}

}  // namespace nivorel::validate
