// Posterior families of belief-model slots. Parameter names written in the
// source are mapped onto the canonical names the later stages read.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/ast/posterior.hpp"
#include "frontend/parser/decl_builders_internal.hpp"
#include "frontend/parser/decl_messages.hpp"
#include "frontend/parser/text_routines.hpp"

namespace nivorel::parser {
namespace {

// Maps the Gaussian spellings "mean" and "precision" onto "prior_mean" and "prior_precision". Any
// other name, including one already canonical, is returned as written, so both spellings end up
// under one key.
std::string_view canonical_gaussian_name(std::string_view name) {
  if (name == "mean") return "prior_mean";
  if (name == "precision") return "prior_precision";
  return name;
}

// Only "weight" is renamed, to "pseudo_count"; every other Bernoulli parameter name passes through
// unchanged.
std::string_view canonical_bernoulli_name(std::string_view name) {
  if (name == "weight") return "pseudo_count";
  return name;
}

// The (name, value) pairs of the `param_kind` children, in source order. A
// parameter pair always holds a name and a number; should one be missing,
// the name reads as empty and the value fails to convert.
template <class MapName>
BuildResult<ast::PosteriorParams> build_params(Pair pair, Rule param_kind, MapName map_name) {
  ast::PosteriorParams params;
  // Children of any rule other than param_kind are skipped, so the caller chooses which children
  // count as parameters.
  for (Pair param : pair.inner()) {
    if (param.rule() != param_kind) continue;
    std::string_view name;
    std::string_view value_text;
    auto inner = param.inner();
    auto it = inner.begin();
    if (it != inner.end()) {
      name = (*it).text();
      ++it;
      if (it != inner.end()) value_text = (*it).text();
    }
    // The first value that fails to convert ends the whole build with that error, and the pairs
    // gathered so far are dropped. Repeated names are not merged: writing both `mean` and
    // `prior_mean` stores two "prior_mean" entries.
    NIVOREL_ASSIGN_OR_RETURN(auto value, parse_number(value_text));
    // For a Gaussian, `mean = 0.5` is stored as ("prior_mean", 0.5).
    params.emplace_back(std::string(map_name(name)), value);
  }
  return params;
}

// Collects the number children in order and ignores children of any other rule. An array with no
// numbers gives an empty vector; the first number that fails to parse fails the whole array.
BuildResult<std::vector<double>> read_prior_array(Pair array) {
  std::vector<double> out;
  for (Pair number : array.inner()) {
    if (number.rule() != Rule::number) continue;
    NIVOREL_ASSIGN_OR_RETURN(auto value, parse_number(number.text()));
    out.push_back(value);
  }
  return out;
}

// String children are unquoted and kept in source order, duplicates included; children of any
// other rule are ignored.
std::vector<std::string> read_categories(Pair array) {
  std::vector<std::string> out;
  for (Pair s : array.inner()) {
    if (s.rule() == Rule::string) out.push_back(unquote_string(s.text()));
  }
  return out;
}

// Parameters are read one at a time, and a repeated name overwrites the earlier value. An explicit
// prior array and pseudo_count write the same slot, so the later one wins: `pseudo_count = 2,
// prior = [1, 1]` keeps the array, and the reverse order keeps Uniform{2}.
BuildResult<ast::PosteriorType> build_categorical(Pair pair) {
  std::optional<std::string> group_by;
  std::optional<ast::CategoricalPrior> prior;
  std::optional<std::vector<std::string>> categories;

  for (Pair param : pair.inner()) {
    if (param.rule() != Rule::categorical_param) continue;
    auto inner = param.inner();
    auto it = inner.begin();
    if (it == inner.end()) return util::fail(build_error(util::format(msg::kMissingCategoricalParamName)));
    std::string_view name = (*it).text();
    ++it;
    if (it == inner.end()) return util::fail(build_error(util::format(msg::kMissingCategoricalParamValue)));
    Pair value_pair = *it;

    // The value as written: the inner pair of `categorical_param_value`, or
    // none for the bare word uniform (then only the raw text is known).
    std::optional<Pair> value;
    // value is set only when value_pair is a categorical_param_value with at least one child;
    // otherwise only its raw text can be checked.
    if (value_pair.rule() == Rule::categorical_param_value && !value_pair.inner().empty()) {
      value = *value_pair.inner().begin();
    }
    std::string_view raw = value_pair.text();

    if (name == "prior") {
      // The bare word uniform, the string "uniform" and the identifier uniform are all accepted,
      // and none of them sets prior here; in this branch only an explicit array does.
      if (!value) {
        if (raw != "uniform") return util::fail(build_error(util::format(msg::kUnknownPrior, raw)));
        continue;
      }
      switch (value->rule()) {
        case Rule::prior_array: {
          NIVOREL_ASSIGN_OR_RETURN(auto conc, read_prior_array(*value));
          prior = ast::CategoricalPrior::Explicit{std::move(conc)};
          break;
        }
        case Rule::string: {
          // The quotes are removed before comparing, so a quoted uniform matches.
          std::string_view text = unquoted_view(value->text());
          if (text != "uniform") return util::fail(build_error(util::format(msg::kUnknownPriorString, text)));
          break;
        }
        case Rule::ident:
          if (value->text() != "uniform") {
            return util::fail(build_error(util::format(msg::kUnknownPriorIdent, value->text())));
          }
          break;
        case Rule::number:
        case Rule::categorical_categories_array:
          // Neither form names a prior; taking no prior from it would drop
          // the value the user wrote, so it is an error.
          return util::fail(build_error(util::format(msg::kInvalidPrior, value->text())));
        default:
          return util::fail(build_error(util::format(msg::kUnknownPrior, value->text())));
      }
    } else if (name == "group_by") {
      // group_by needs a value child, so the bare-word form is rejected, with its raw text in the
      // message.
      if (!value) return util::fail(build_error(util::format(msg::kInvalidGroupBy, raw)));
      // An identifier is taken as written; a string is unquoted first.
      if (value->rule() == Rule::ident) {
        group_by = std::string(value->text());
      } else if (value->rule() == Rule::string) {
        group_by = unquote_string(value->text());
      } else {
        return util::fail(build_error(util::format(msg::kGroupByType)));
      }
    } else if (name == "categories") {
      if (!value || value->rule() != Rule::categorical_categories_array) {
        return util::fail(build_error(util::format(msg::kCategoriesType)));
      }
      categories = read_categories(*value);
    } else if (name == "pseudo_count") {
      if (!value || value->rule() != Rule::number) {
        return util::fail(build_error(util::format(msg::kPseudoCountType)));
      }
      NIVOREL_ASSIGN_OR_RETURN(auto count, parse_number(value->text()));
      // Replaces any prior set earlier in the list.
      prior = ast::CategoricalPrior::Uniform{count};
    } else {
      // Any other name is an error, so a misspelt parameter is never silently ignored.
      return util::fail(build_error(util::format(msg::kUnknownCategoricalParam, name)));
    }
  }

  // Checked only after the whole list, so the order of parameters does not matter here. group_by
  // is checked first, so a declaration that lacks both reports the missing group_by.
  if (!group_by) return util::fail(build_error(util::format(msg::kMissingGroupBy)));
  if (!prior) return util::fail(build_error(util::format(msg::kMissingPrior)));
  return ast::PosteriorType::Categorical{std::move(*group_by), std::move(*prior), std::move(categories)};
}

}  // namespace

// Takes either the posterior_type wrapper, whose first child is then the family, or a family pair
// directly. A wrapper with no children is an error, and so is a family of any other rule.
BuildResult<ast::PosteriorType> build_posterior_type(Pair pair) {
  Pair family = pair;
  if (pair.rule() == Rule::posterior_type) {
    if (pair.inner().empty()) return util::fail(build_error(util::format(msg::kEmptyPosteriorType)));
    family = *pair.inner().begin();
  }
  switch (family.rule()) {
    case Rule::gaussian_posterior: {
      // Gaussian and Bernoulli share build_params; they differ only in which child rule counts as
      // a parameter and in how names are renamed.
      NIVOREL_ASSIGN_OR_RETURN(auto params, build_params(family, Rule::gaussian_param, canonical_gaussian_name));
      return ast::PosteriorType::Gaussian{std::move(params)};
    }
    case Rule::bernoulli_posterior: {
      NIVOREL_ASSIGN_OR_RETURN(auto params, build_params(family, Rule::bernoulli_param, canonical_bernoulli_name));
      return ast::PosteriorType::Bernoulli{std::move(params)};
    }
    case Rule::categorical_posterior:
      return build_categorical(family);
    default:
      return util::fail(build_error(util::format(msg::kInvalidPosteriorType)));
  }
}

}  // namespace nivorel::parser
