// Message passing: synchronous sweeps with damping, and the marginals.
//
// Every value is computed exactly as the plain algorithm states it, in the
// same order; what is shared is only what would be recomputed identically:
//  - the logarithm of each message is taken once per sweep (not once per
//    cavity that reads it), and the marginals read those of the last sweep;
//  - the cavity of slot k is u + l_0 + ... + l_(k-1) + l_(k+1) + ... in that
//    order: the running prefix u + l_0 + ... + l_(k-1) is shared by the
//    slots of one variable, and then each later term is added to every slot
//    before it. Each slot still adds its terms one at a time in ascending
//    order; the slots taking one term are independent of each other, so
//    they proceed side by side instead of one long chain of additions.
//
// Layout: `messages` holds what each slot's owner sends, in sender order; a
// message is read back only by its own slot (damping), so it is updated in
// place. Receivers read logarithms instead, kept in receiver order (slot t
// of i holds those of the message arriving from its neighbour there), so
// every cavity reads its inputs sequentially. A sweep first computes every
// new message from the logarithms, then replaces the logarithms from the
// new messages: no input of a sweep changes before all of its messages
// exist (synchronous update), with a single buffer of each.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/engine/belief_propagation/log_sum_exp.hpp"
#include "core/engine/belief_propagation/loopy_bp.hpp"
#include "core/engine/run_limits/run_limits.hpp"
#include "util/road_counts.hpp"

namespace nivorel::engine::belief_propagation {
namespace {

constexpr double kProbMin = 0.000001;
constexpr double kProbMax = 0.999999;

double clamp_prob(double p) { return std::clamp(p, kProbMin, kProbMax); }

StatePair message_logs(const StatePair& m) {
  return {log_floored(m.absent, kMessageFloor), log_floored(m.present, kMessageFloor)};
}

// incoming[reverse[k]] = logarithms of messages[k], the message arriving
// there. Read in order and written where the receivers are: a store that
// misses the cache does not hold up the logarithms that follow it, where a
// load would.
void refresh_incoming(const NeighborLists& lists, std::span<const StatePair> messages,
                      std::span<StatePair> incoming) {
  constexpr std::size_t kAhead = 32;
  const std::uint32_t* rev = lists.reverse.data();
  const std::size_t n = messages.size();
  // In runs of slots, polling between them: a stop leaves the rest stale,
  // and the caller reads run_limits::status().
  constexpr std::size_t kRun = 4096;
  run_limits::Poller poll;
  for (std::size_t first = 0; first < n; first += kRun) {
    if (poll.stop_requested(kRun)) return;
    const std::size_t last = std::min(n, first + kRun);
    for (std::size_t k = first; k < last; ++k) {
      if (k + kAhead < n) __builtin_prefetch(&incoming[rev[k + kAhead]], 1, 1);
      incoming[rev[k]] = message_logs(messages[k]);
    }
  }
}

// Slots handled per block. Each stage below runs over a whole block, so the
// library calls of neighbouring slots are independent of each other and
// overlap in the processor, instead of one message's chain of exp and log
// calls waiting on itself.
constexpr std::size_t kBlockSlots = 256;

struct Scratch {
  std::vector<double> c0, c1, a0, b0, a1, b1, out0, out1, x;
  void fit(std::size_t n) {
    if (c0.size() >= n) return;
    for (auto* v : {&c0, &c1, &a0, &b0, &a1, &b1, &out0, &out1, &x}) v->resize(n);
  }
};

// out[t] = log_sum_exp(a[t], b[t]) for t < n, with the same operations, in
// two passes: every exponential, then every logarithm, so that the library
// calls of one pass never wait on each other. x is scratch.
void log_sum_exp_block(const double* a, const double* b, double* out, double* x, std::size_t n) {
  bool all_finite = true;
  for (std::size_t t = 0; t < n; ++t) {
    if (std::isfinite(a[t]) && std::isfinite(b[t])) [[likely]] {
      x[t] = lib_exp(-std::fabs(a[t] - b[t]));
    } else {
      all_finite = false;
    }
  }
  if (all_finite) [[likely]] {
    NIVOREL_ROAD("bp.finite-block");
    // The usual block: the second pass without a test per element.
    for (std::size_t t = 0; t < n; ++t) {
      const double m = a[t] < b[t] ? b[t] : a[t];
      out[t] = m + lib_log(x[t] + 1.0);
    }
    return;
  }
  NIVOREL_ROAD("bp.mixed-block");
  for (std::size_t t = 0; t < n; ++t) {
    if (std::isfinite(a[t]) && std::isfinite(b[t])) [[likely]] {
      const double m = a[t] < b[t] ? b[t] : a[t];
      out[t] = m + lib_log(x[t] + 1.0);
    } else {
      out[t] = log_sum_exp(a[t], b[t]);
    }
  }
}

struct SweepState {
  std::span<const StatePair> unary;
  const NeighborLists& lists;
  double j;
  double d;
  double keep;
  std::vector<StatePair>& messages;
  const std::vector<StatePair>& incoming;
};

// Cavities of variables [vb, ve), whose slots start at sb: c0/c1[k - sb].
void block_cavities(const SweepState& st, std::size_t vb, std::size_t ve, std::uint32_t sb,
                    double* __restrict c0, double* __restrict c1) {
  const StatePair* __restrict in = st.incoming.data() + sb;
  for (std::size_t i = vb; i < ve; ++i) {
    const std::size_t first = st.lists.begin(i) - sb;
    const std::size_t last = st.lists.end(i) - sb;
    double p0 = st.unary[i].absent;  // u + l_0 + ... + l_(k-1)
    double p1 = st.unary[i].present;
    for (std::size_t k = first; k < last; ++k) {
      c0[k] = p0;
      c1[k] = p1;
      p0 += in[k].absent;
      p1 += in[k].present;
    }
    for (std::size_t o = first + 1; o < last; ++o) {
      const double l0 = in[o].absent;
      const double l1 = in[o].present;
      for (std::size_t k = first; k < o; ++k) {
        c0[k] += l0;
        c1[k] += l1;
      }
    }
  }
}

// Computes the new messages of variables [vb, ve) in place; returns the
// largest change.
double sweep_block(const SweepState& st, Scratch& sc, std::size_t vb, std::size_t ve) {
  const std::uint32_t sb = st.lists.begin(vb);
  const std::uint32_t se = st.lists.begin(ve);
  const std::size_t n = se - sb;
  sc.fit(n);
  StatePair* messages = st.messages.data() + sb;
  // The damping at the end reads and rewrites the block's messages: fetch
  // their lines now, while the block computes.
  for (std::size_t t = 0; t < n; t += 4) __builtin_prefetch(&messages[t], 1, 1);
  block_cavities(st, vb, ve, sb, sc.c0.data(), sc.c1.data());
  // Pairwise step: j absent, then j present.
  const double j = st.j;
  for (std::size_t t = 0; t < n; ++t) {
    sc.a0[t] = j + sc.c0[t];
    sc.b0[t] = sc.c1[t] - j;
    sc.a1[t] = sc.c0[t] - j;
    sc.b1[t] = sc.c1[t] + j;
  }
  log_sum_exp_block(sc.a0.data(), sc.b0.data(), sc.out0.data(), sc.x.data(), n);
  log_sum_exp_block(sc.a1.data(), sc.b1.data(), sc.out1.data(), sc.x.data(), n);
  // Normalise: z in a0, then the two exponentials, clamped, in c0 and c1.
  log_sum_exp_block(sc.out0.data(), sc.out1.data(), sc.a0.data(), sc.x.data(), n);
  for (std::size_t t = 0; t < n; ++t) {
    const double z = sc.a0[t];
    sc.c0[t] = clamp_prob(lib_exp(sc.out0[t] - z));
    sc.c1[t] = clamp_prob(lib_exp(sc.out1[t] - z));
  }
  // Damp against the slot's previous message, renormalise, store.
  double delta = 0.0;
  for (std::size_t t = 0; t < n; ++t) {
    const StatePair old = messages[t];
    double w0 = st.d * old.absent + st.keep * sc.c0[t];
    double w1 = st.d * old.present + st.keep * sc.c1[t];
    double s = w1 + w0;
    if (!(s >= std::numeric_limits<double>::min())) s = std::numeric_limits<double>::min();
    StatePair fresh{w0 / s, w1 / s};
    double change = max_of(std::fabs(fresh.absent - old.absent),
                           std::fabs(fresh.present - old.present));
    delta = max_of(delta, change);
    messages[t] = fresh;
  }
  return delta;
}

}  // namespace

SweepResult run_sweeps(std::span<const StatePair> unary, const NeighborLists& lists,
                       const LoopyBpConfig& config, std::vector<StatePair>& messages,
                       std::vector<StatePair>& incoming) {
  Scratch scratch;
  SweepResult result;
  const std::size_t n = lists.variable_count();
  const SweepState st{unary, lists, config.coupling_strength, config.damping,
                      1.0 - config.damping, messages, incoming};
  run_limits::Poller poll;  // a stop ends the sweeps early: the caller reads run_limits::status()
  for (;;) {
    // The largest change is a maximum: taking it block by block gives the
    // same value.
    double delta = 0.0;
    for (std::size_t vb = 0; vb < n;) {
      std::size_t ve = vb + 1;
      while (ve < n && lists.begin(ve) - lists.begin(vb) < kBlockSlots) ++ve;
      if (poll.stop_requested(lists.begin(ve) - lists.begin(vb))) return result;
      delta = max_of(delta, sweep_block(st, scratch, vb, ve));
      vb = ve;
    }
    refresh_incoming(lists, messages, incoming);
    ++result.iterations_run;
    result.final_max_message_delta = delta;
    if (delta < config.convergence_tolerance) {
      result.converged = true;
      return result;
    }
    if (result.iterations_run == config.max_iterations) {
      result.converged = false;
      return result;
    }
  }
}

std::vector<double> compute_marginals_from_logs(std::span<const StatePair> unary,
                                                const NeighborLists& lists,
                                                std::span<const StatePair> incoming) {
  std::vector<double> out(lists.variable_count());
  run_limits::Poller poll;  // a stop leaves the rest unset: the caller reads run_limits::status()
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (poll.stop_requested(lists.end(i) - lists.begin(i) + 1)) break;
    double b0 = unary[i].absent;
    double b1 = unary[i].present;
    for (std::uint32_t t = lists.begin(i); t < lists.end(i); ++t) {
      b0 += incoming[t].absent;
      b1 += incoming[t].present;
    }
    out[i] = clamp_prob(lib_exp(b1 - log_sum_exp(b0, b1)));
  }
  return out;
}

}  // namespace nivorel::engine::belief_propagation
