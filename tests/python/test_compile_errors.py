"""What compile() reports for each kind of invalid program, and one program
that uses every construct of the language and compiles."""

import pytest

import nivorel

# Lines 1 to 10; the declarations under test start on line 11, so every span
# below names line 11 or later.
PRELUDE = (
    "schema S {\n"
    "  node P { x: Real y: Real score: Real }\n"
    "  edge K { }\n"
    "  edge C { }\n"
    "}\n"
    "belief_model M on S {\n"
    "  node P { x ~ Gaussian(mean = 0, precision = 1) score ~ Gaussian(mean = 0) }\n"
    "  edge K { exist ~ Bernoulli(prior = 0.5) weight ~ Gaussian(mean = 1) }\n"
    "  edge C { exist ~ Categorical(group_by = source, pseudo_count = 3) }\n"
    "}\n"
)

DEEP = 300  # beyond both depth bounds (256 levels)
NESTED = "rule r on M { where " + "(" * DEEP + "1" + ")" * DEEP + " }"


def rendered(line, col, source_line, message):
    """The six-line text of a syntax error at line:col."""
    gutter = " " * len(str(line))
    return (
        f"Parse error: {gutter}--> {line}:{col}\n"
        f"{gutter} |\n"
        f"{line} | {source_line}\n"
        f"{gutter} | {' ' * (col - 1)}^---\n"
        f"{gutter} |\n"
        f"{gutter} = {message}"
    )


CASES = [
    # ---- Syntax and depth bounds -------------------------------------------
    pytest.param(
        "flow F on M {\n  graph g =\n}\n",
        rendered(13, 1, "}", "expected graph_expr"),
        id="syntax-error",
    ),
    pytest.param(
        NESTED + "\n",
        # The where part is level 1 and each "(" opens one more: the
        # expression that would be level 257 begins after the 256th "(".
        rendered(11, 21 + 256, NESTED, "nesting too deep: more than 256 levels"),
        id="nesting-bound",
    ),
    pytest.param(
        "rule r on M { where 1" + " + 1" * DEEP + " }\n",
        "Parse error: expression too deep: more than 256 levels",
        id="expression-depth-bound",
    ),
    # ---- Tree builders ------------------------------------------------------
    pytest.param(
        "belief_model M2 on S { edge C { exist ~ Categorical(group_by = source, "
        "pseudo_count = 2, prior = 5) } }\n",
        "Parse error: Invalid prior: 5 (expected 'uniform' or an array of numbers)",
        id="builder-categorical-prior-as-number",
    ),
    pytest.param(
        "belief_model M2 on S { edge C { exist ~ Categorical(group_by = source, "
        "concentration = [1]) } }\n",
        "Parse error: Unknown categorical parameter: concentration",
        id="builder-unknown-categorical-parameter",
    ),
    pytest.param(
        "rule r on M { where w for (n : N) where s => { } }\n",
        "Parse error: Multiple where clauses not allowed in rule",
        id="builder-rule-two-where-clauses",
    ),
    # ---- Validation: belief models ------------------------------------------
    pytest.param(
        "belief_model M2 on Nope { }\n",
        "Validation error: validation error [belief_model 'M2']: "
        "Belief model 'M2' references unknown schema 'Nope' (at 11:1-11:28)",
        id="model-unknown-schema",
    ),
    pytest.param(
        "belief_model M2 on S { node P { x ~ Gaussian(mean = 0, precision = 0) } }\n",
        "Validation error: validation error [belief_model 'M2']: "
        "node attribute 'P.x' GaussianPosterior 'prior_precision' must be > 0, got 0 "
        "(at 11:1-11:74)",
        id="model-gaussian-precision",
    ),
    # ---- Validation: evidence ------------------------------------------------
    pytest.param(
        'evidence ev on M { observe edge K(P("a"), P("b")) chosen }\n',
        "Validation error: validation error [evidence 'ev']: "
        "Edge 'K' is independent; use 'present' or 'absent', not 'Chosen' (at 11:1-11:59)",
        id="evidence-mode-of-independent-edge",
    ),
    pytest.param(
        'evidence ev on Nope { observe P("a").x = 1 }\n',
        "Validation error: validation error [evidence 'ev']: "
        "Evidence 'ev' references unknown belief model 'Nope' (at 11:1-11:45)",
        id="evidence-unknown-model",
    ),
    # ---- Validation: rules (scope and mode) --------------------------------
    pytest.param(
        "rule r on M { for (v: P) => { let k = 1; v.x ~= k; delete v } }\n",
        "Validation error: validation error [rule 'r' action 'delete']: "
        "unknown edge variable 'v' (at 11:52-11:61)",
        id="rule-scope-edge-variable",
    ),
    pytest.param(
        "rule r on M { for (v: P) => { let k = 1 let k = 2 } }\n",
        "Validation error: validation error [rule 'r' action 'let']: "
        "let variable 'k' shadows an existing binding (at 11:41-11:51)",
        id="rule-scope-let-shadows",
    ),
    pytest.param(
        "rule r on M { mode: loop where zz }\n",
        "Validation error: validation error [rule 'r' where clause]: "
        "Rule 'r' has unknown mode 'loop' (expected 'for_each' or 'fixpoint')",
        id="rule-mode-without-span",
    ),
    # ---- Validation: rule expressions (function calls) -----------------------
    pytest.param(
        "rule r on M { (a:P)-[e:K]->(b:P) where weight(a) > 1 => { delete e } }\n",
        "Validation error: validation error [rule 'r' where clause]: "
        "weight(): argument must be an edge variable (at 11:40-11:54)",
        id="rule-expr-weight-of-node",
    ),
    pytest.param(
        "rule r on M { for (v: P) => { v.x ~= quantile(v.x) } }\n",
        "Validation error: validation error [rule 'r' action 'soft_update']: "
        "quantile(): expected field and numeric p (at 11:31-11:52)",
        id="rule-expr-quantile-arguments",
    ),
    # ---- Validation: flows (graph and metric references) --------------------
    pytest.param(
        "flow F on M { graph g = from_evidence ev metric m on h = 1 }\n",
        # The span is the metric's defining expression, not the statement.
        "Validation error: validation error [flow 'F' metric 'm']: "
        "flow 'F' metric 'm' references unknown graph 'h' (at 11:58-11:60)",
        id="flow-metric-unknown-graph",
    ),
    # ---- Validation: metric and metric-builder expressions -----------------
    pytest.param(
        "flow F on M { graph g = from_evidence ev metric m = count_nodes() }\n",
        "Validation error: validation error [flow 'F' metric 'm']: "
        "count_nodes: missing 'label' argument (at 11:53-11:67)",
        id="metric-builder-missing-label",
    ),
    pytest.param(
        "flow F on M { graph g = from_evidence ev metric a = 1 metric m = E[node.x] }\n",
        "Validation error: validation error [flow 'F' metric 'm']: "
        "bare field access not supported in metric; use E[node.attr] (at 11:66-11:76)",
        id="metric-bare-field",
    ),
    pytest.param(
        "flow F on M { metric m = nodes(P) |> where value > 0 |> count() }\n",
        "Validation error: validation error [flow 'F' metric 'm']: "
        "'value' is only valid inside fold_nodes step (at 11:26-11:64)",
        id="metric-value-outside-fold",
    ),
    # ---- Validation: prune predicates ---------------------------------------
    pytest.param(
        "flow F on M {\n"
        "  graph g0 = from_evidence ev\n"
        "  graph g1 = g0 |> prune_edges K where prob(edge) < 0.1 |> prune_edges C where prob(e) < 0.5\n"
        "}\n",
        # The second predicate of the pipeline, reaching to the line's end.
        "Validation error: validation error [flow 'F' graph 'g1' prune_edges C predicate]: "
        "prob(): argument must be 'edge' in prune_edges predicate (at 13:80-14:1)",
        id="prune-predicate-argument",
    ),
    # ---- Validation: model selection ----------------------------------------
    pytest.param(
        "flow F on M { graph a = from_evidence ev graph s = select_model { a } by edge_aic }\n",
        "Validation error: validation error: "
        "flow 'F' graph 's': select_model requires at least two candidates",
        id="model-selection-too-few",
    ),
    pytest.param(
        "flow F on M { graph a = from_evidence ev graph s = select_model { a, b } by edge_bic }\n",
        "Validation error: validation error: "
        "flow 'F' graph 's': unknown select_model candidate 'b'",
        id="model-selection-unknown-candidate",
    ),
    # Candidates are checked one by one, each against every rule in turn: a
    # candidate that is both unknown and repeated is reported as unknown.
    pytest.param(
        "flow F on M { graph a = from_evidence ev graph s = select_model { a, zz, zz } by edge_bic }\n",
        "Validation error: validation error: "
        "flow 'F' graph 's': unknown select_model candidate 'zz'",
        id="order-unknown-before-duplicate",
    ),
    pytest.param(
        "flow F on M { graph a = from_evidence ev graph s = select_model { a, a, s } by edge_bic }\n",
        "Validation error: validation error: "
        "flow 'F' graph 's': duplicate select_model candidate 'a'",
        id="order-candidates-in-list-order",
    ),
    # ---- Columns count code points -----------------------------------------
    pytest.param(
        "rule r on M { (a:P)-[e:K]->(b:P) /* é → */ where E[a.x] > zz => { delete e } }\n",
        "Validation error: validation error [rule 'r' where clause]: "
        "unknown variable 'zz' (at 11:50-11:62)",
        id="span-columns-after-multibyte",
    ),
    # ---- Which check wins ------------------------------------------------------
    # The evidence names an unknown model and comes first in the source, but
    # every belief model is checked before any evidence.
    pytest.param(
        "evidence ev on Nope { }\nbelief_model M2 on Nope { }\n",
        "Validation error: validation error [belief_model 'M2']: "
        "Belief model 'M2' references unknown schema 'Nope' (at 12:1-12:28)",
        id="order-models-before-evidence",
    ),
    # The rule's mode is checked before its where clause, though it comes
    # first in neither order.
    pytest.param(
        "rule r on M { where zz mode: loop }\n",
        "Validation error: validation error [rule 'r' where clause]: "
        "Rule 'r' has unknown mode 'loop' (expected 'for_each' or 'fixpoint')",
        id="order-mode-before-where",
    ),
]


@pytest.mark.parametrize("body, expected", CASES)
def test_invalid_program_reports_its_first_error(body, expected):
    with pytest.raises(ValueError) as info:
        nivorel.compile(PRELUDE + body)
    assert type(info.value) is ValueError
    assert str(info.value) == expected
    assert info.value.args == (expected,)


# Every construct of the language at least once: schemas, belief models with
# the three posterior families and correlations, every observe form, rules in
# the full, for and sugar forms with every action kind, and flows with every
# graph expression, transform, metric-builder step and export form.
EVERY_CONSTRUCT = """
// Line comment; block comments below.
schema Social {
  node Person { trust: Real skill: Real score: Real }
  node Team { size: Real }
  edge Knows { }
  edge MemberOf { }
}
schema Empty { }
belief_model Trust on Social {
  node Person {
    trust ~ Gaussian(mean = 0, precision = 1, corr_skill = 0.3)
    skill ~ Gaussian(prior_mean = 1, prior_precision = 2, observation_precision = 4, corr_trust = 0.3)
    score ~ Gaussian(mean = 0)
  }
  node Team { size ~ Gaussian(mean = 5, precision = 0.5) }
  edge Knows {
    exist ~ Bernoulli(prior = 0.5, weight = 2)
    weight ~ Gaussian(mean = 1, precision = 4)
  }
  edge MemberOf {
    exist ~ Categorical(group_by = source, prior = [1, 2.5], categories = ["a", "b"])
  }
}
belief_model Loose on Social {
  edge Knows { exist ~ Bernoulli(prior = 0.2, pseudo_count = 1) }
  edge MemberOf { exist ~ Categorical(group_by = source, prior = uniform, pseudo_count = 3) }
}
evidence Seen on Trust {
  observe Person["ann"].trust = 1.5
  observe Person("bob").skill = -0.5 (precision = 2);
  observe edge Knows(Person["ann"], Person["bob"]) present
  observe edge Knows(Person["bob"], Person(carl)) absent
  observe edge Knows(Person["ann"], Person["bob"]) weight = 2.5 (precision = 3)
  observe edge MemberOf(Person["ann"], Team["red"]) chosen
  observe edge MemberOf(Person["ann"], Team["blue"]) unchosen
  observe edge MemberOf(Person["bob"], Team["red"]) forced_choice
  choose edge MemberOf(Person["carl"], Team["red"])
  unchoose edge MemberOf(Person["carl"], Team["blue"]);
  Person { dora { trust: 1, skill: 2 (precision = 0.5) }, "eve" { score: -1.25 } }
  Knows(Person -> Person) { dora -> eve; eve -/> ann, 7 -> "bob" }
}
evidence Nothing on Loose { }
rule Propagate on Trust {
  pattern (a:Person)-[e:Knows]->(b:Person)
  where prob(a.trust > b.trust) > 0.5 and credible(e, p = 0.9) > 0.5
    and exists (b:Person)-[f:Knows]->(c:Person) where E[c.trust] > 1
    and not exists (c:Person)-[g:MemberOf]->(t:Team)
  action {
    let d = E[a.trust] - E[b.trust];
    b.trust ~= E[b.trust] + d (precision = 2, count = 3)
    non_bayesian_nudge a.skill to E[b.skill] variance = increase(factor = 2)
    suppress e (weight = 0.5)
  }
  mode: fixpoint
}
rule Prune on Trust {
  (a:Person)-[e:Knows]->(b:Person) where weight(e) < 0.1 or prob(e) < 0.2 => { delete e confidence = high }
  mode: for_each
}
rule Settle on Trust {
  for (v: Person) where quantile(v.trust, 0.9) > 1 and degree(v, min_prob = 0.5) > 0 and entropy(v, MemberOf) < 2 => {
    non_bayesian_nudge v.skill to E[v.trust] variance = preserve
    non_bayesian_nudge v.score to 0 variance = decrease
    v.score ~= E[v.skill] precision = 2
  }
}
flow Main on Trust {
  graph base = from_evidence Seen
  graph prior = from_graph "earlier"
  graph step = base |> apply_rule Propagate |> apply_ruleset { Prune, Settle }
    |> snapshot "mid" |> infer_beliefs |> prune_edges Knows where prob(edge) < 0.1 or weight(edge) > 5
  graph best = select_model { base, step } by edge_bic
  graph other = select_model { base, step, prior } by edge_aic
  import_metric shared as outside
  metric people = nodes(Person) |> count()
  metric trusted on step = nodes(Person) |> where E[node.trust] > 0.5 and degree(node, min_prob = 0.5) > 1 |> count()
  metric total = nodes(Person) |> where E[node.skill] > 0 |> sum(by = E[node.skill])
  metric mean /* of skill */ on best = nodes(Person) |> avg(by = E[node.skill])
  metric folded = nodes(Person) |> order_by(E[node.trust]) |> fold(init = 0, step = value + quantile(node.trust, 0.5))
  metric ratio = (trusted + total) / people * outside - folded
  export best as "best"
  export step as "step"
  export_metric ratio as "ratio"
}
flow Quiet on Loose {
  graph g = from_evidence Nothing
}
"""


def test_program_using_every_construct_compiles():
    program = nivorel.compile(EVERY_CONSTRUCT)
    assert repr(program) == "Program(schemas=2, models=2, evidences=2, rules=3, flows=2)"
    assert program.get_schema_names() == ["Social", "Empty"]
    assert program.get_belief_model_names() == ["Trust", "Loose"]
    assert program.get_flow_names() == ["Main", "Quiet"]
