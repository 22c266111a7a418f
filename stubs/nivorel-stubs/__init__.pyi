"""Type information for the nivorel extension module.

nivorel compiles programs of its belief-graph language and runs their flows.
The module is one compiled extension; this stub-only package describes it for
type checkers and editors. See docs/python-api.md for the full reference.
"""

from typing import Literal, SupportsFloat, SupportsIndex, TypedDict, final, type_check_only

import networkx
import numpy
import pandas

__all__ = [
    "compile",
    "run_flow",
    "run_flow_with_context",
    "run_flow_with_evidence",
    "Program",
    "Context",
    "BeliefGraph",
    "Evidence",
    "NodeView",
    "EdgeView",
    "CompetingGroup",
]

@type_check_only
class InferenceDiagnostic(TypedDict):
    """One record of `Context.inference_diagnostics`: one `infer_beliefs` step."""

    flow: str
    graph: str
    transform: str
    algorithm: str
    iterations_run: int
    max_iterations: int
    converged: bool
    final_max_message_delta: float
    variable_count: int
    connected_variable_count: int

def compile(source: str) -> Program:
    """Compile a Nivorel source string into a Program.

    Raises ValueError ("Parse error: ..." or "Validation error: ...") when the
    program is rejected. Releases the GIL while parsing and validating.
    """

def run_flow(program: Program, flow_name: str) -> Context:
    """Run a flow using only program-defined evidence.

    Raises ValueError or RuntimeError (see docs/errors.md) when the run fails.
    Releases the GIL during execution.
    """

def run_flow_with_context(program: Program, flow_name: str, ctx: Context) -> Context:
    """Run a flow with a prior Context (chaining flows).

    The flow reads the prior's graphs with `from_graph` and its metrics with
    `import_metric`. The new Context holds only the graphs this flow exports,
    and every metric of the prior beside its own (see `Context.metrics`).
    Releases the GIL during execution.
    """

def run_flow_with_evidence(
    program: Program, flow_name: str, evidence: Evidence, ctx: Context | None = None
) -> Context:
    """Run a flow with runtime Evidence merged into program evidence for the same model.

    Optionally accepts a prior Context for chaining, as `run_flow_with_context`
    does. Releases the GIL during execution.
    """

@final
class Program:
    """Python-visible Program wrapper holding an immutable AST.

    Methods provide discovery of flow names, schema names, and belief models.
    Made only by `compile`; it cannot be constructed directly.
    """

    def get_flow_names(self) -> list[str]:
        """List all flow names defined in the program"""

    def get_schema_names(self) -> list[str]:
        """List all schema names defined in the program"""

    def get_belief_model_names(self) -> list[str]:
        """List all belief model names defined in the program"""

@final
class Context:
    """Flow execution context with exported graphs, metrics, and inference diagnostics.

    Returned by the run functions; it cannot be constructed directly.
    """

    @property
    def graphs(self) -> dict[str, BeliefGraph]:
        """The exported graphs, by export alias (a new dict on every read)."""

    @property
    def metrics(self) -> dict[str, float]:
        """The computed metrics with the exported aliases laid over them.

        After a chained run this holds every metric of the prior context too,
        and under a name the new flow computes but does not export it shows
        the prior's value, not the new one.
        """

    @property
    def inference_diagnostics(self) -> list[InferenceDiagnostic]:
        """Inference diagnostics from `infer_beliefs` transforms in this flow.

        Non-convergence is not an exception; inspect `converged` on each event.
        """

    def get_graph(self, name: str) -> BeliefGraph | None:
        """Get a single exported graph by name"""

    def get_metric(self, name: str) -> float | None:
        """Get a single computed (or export-aliased) metric by name"""

@final
class BeliefGraph:
    """BeliefGraph wrapper for inspection and export.

    Graphs are immutable; they come from `Context.graphs` and `Context.get_graph`.
    """

    def nodes(self, label: str | None = None) -> list[NodeView]:
        """Iterate nodes, optionally filtered by label."""

    def edges(self, edge_type: str | None = None) -> list[EdgeView]:
        """Iterate edges, optionally filtered by edge type."""

    def competing_groups(self, edge_type: str | None = None) -> list[CompetingGroup]:
        """Iterate competing edge groups, optionally filtered by edge type (in no set order)."""

    def to_pandas(self) -> tuple[pandas.DataFrame, pandas.DataFrame]:
        """Export to pandas DataFrames: (nodes_df, edges_df)

        Raises RuntimeError when pandas is not installed.
        """

    def to_networkx(
        self, threshold: SupportsFloat | SupportsIndex | None = None
    ) -> networkx.Graph[str]:
        """Export to NetworkX Graph, filtering edges by probability threshold

        The graph is undirected and simple; raises RuntimeError when networkx is
        not installed.
        """

@final
class Evidence:
    """Runtime Evidence builder from Python

    Observations recorded here join the program's evidence blocks declared on
    the same belief model when passed to `run_flow_with_evidence`.
    """

    def __new__(cls, name: str, model: str) -> Evidence: ...
    @property
    def name(self) -> str:
        """The name given at construction (not used by any run)."""

    @property
    def model(self) -> str:
        """The belief model the observations are about."""

    def observe_edge(
        self,
        node_type: str,
        src_id: str,
        edge_type: str,
        dst_type: str,
        dst_id: str,
        present: bool | numpy.bool_,
    ) -> None:
        """Observe independent edge presence/absence

        `present` must be a bool or a NumPy bool; integers are refused.
        """

    def observe_edge_chosen(
        self, node_type: str, src_id: str, edge_type: str, dst_type: str, dst_id: str
    ) -> None:
        """Observe a chosen competing edge category"""

    def observe_edge_unchosen(
        self, node_type: str, src_id: str, edge_type: str, dst_type: str, dst_id: str
    ) -> None:
        """Observe an unchosen competing edge category"""

    def observe_edge_forced_choice(
        self, node_type: str, src_id: str, edge_type: str, dst_type: str, dst_id: str
    ) -> None:
        """Force a deterministic competing edge choice"""

    def observe_numeric(
        self, node_type: str, node_id: str, attr: str, value: SupportsFloat | SupportsIndex
    ) -> None:
        """Observe a numeric node attribute value

        The observation uses the attribute's observation_precision (1 by default).
        """

    def clear(self) -> None:
        """Clear all observations"""

@final
class NodeView:
    """Read-only node view."""

    @property
    def id(self) -> str:
        """The node id, as a decimal string."""

    @property
    def label(self) -> str:
        """The node type (its label in the schema)."""

    @property
    def name(self) -> str | None:
        """Human-readable instance name from evidence (e.g. "Alice"), if set."""

    def E(self, attr: str) -> float:
        """Expected value of attribute.

        Raises RuntimeError "missing attr '...'" when the node has no such attribute.
        """

    def Var(self, attr: str) -> float:
        """Variance of attribute: 1/max(precision, 1e-6).

        Raises RuntimeError "missing attr '...'" when the node has no such attribute.
        """

    def has_attr(self, attr: str) -> bool:
        """Whether attribute exists."""

@final
class EdgeView:
    """Read-only edge view."""

    @property
    def src(self) -> str:
        """The source node id, as a decimal string."""

    @property
    def dst(self) -> str:
        """The destination node id, as a decimal string."""

    @property
    def src_name(self) -> str | None:
        """Instance name of the source node from evidence (e.g. "Alice"), if set."""

    @property
    def dst_name(self) -> str | None:
        """Instance name of the destination node from evidence, if set."""

    @property
    def prob(self) -> float:
        """The edge's mean existence probability."""

    @property
    def forced_state(self) -> Literal["absent", "present"] | None:
        """"absent" or "present" when a huge pseudo-count pins the edge, else None."""

    @property
    def type(self) -> str:
        """The edge type."""

    def is_competing(self) -> bool:
        """Whether the edge is one category of a competing group."""

    def is_independent(self) -> bool:
        """Whether the edge has its own Beta existence belief."""

@final
class CompetingGroup:
    """Competing edges group view."""

    @property
    def source_node(self) -> str:
        """The id of the node the group's edges leave, as a decimal string."""

    @property
    def edge_type(self) -> str:
        """The edge type of the group."""

    @property
    def categories(self) -> list[str]:
        """The destination node ids, in category order."""

    @property
    def probabilities(self) -> list[float]:
        """The mean probability of each category, in category order."""

    @property
    def entropy(self) -> float:
        """The entropy (natural log) of the mean probabilities."""

    def winner(self, epsilon: SupportsFloat | SupportsIndex | None = None) -> str | None:
        """Winner category by max probability; None if tied within epsilon

        With epsilon <= 0 the last of the categories sharing the highest probability wins.
        """

    def prob_vector(self) -> list[float]:
        """The same values as `probabilities`, as a new list."""
