// The address space that the C library's allocator takes for threads.
//
// glibc's malloc gives each thread other than the process's first an arena
// of its own, up to its arena limit (the first thread's main arena
// included): a heap that reserves 64 MiB of address space on a 64-bit
// system however little of it is used. Its default limit is 8 arenas per
// processor the process may run on (and never fewer than 9, which the
// allocator makes before it first applies that limit). Arenas are never
// given back: one whose thread has ended waits for the next new thread.
//
// Under an address-space limit this reserve competes with everything else
// the process maps, so the working-memory budget leaves room for it
// (match_budget.hpp). The module reads no environment, so it counts with
// the default limit: a process that lowers the limit (MALLOC_ARENA_MAX)
// gets a budget that leaves more room than its threads can take, never
// less. The allocator's settings are never changed.
#pragma once

#include <cstdint>

#include "core/engine/run_limits/working_memory.hpp"

namespace nivorel::engine::run_limits {

// The address space one thread arena reserves.
inline constexpr std::uint64_t kThreadArenaBytes = 64 * kMiB;

// The allocator's default arena limit on a process that may run on
// `processors` processors.
[[nodiscard]] std::uint64_t arena_limit(std::uint64_t processors);

// What thread arenas take of the address space: 64 MiB for each arena
// beyond the main one that the allocator holds (`arenas`, the main one
// included) or may give the process's `threads` now, whichever is more,
// within `limit` arenas in all.
[[nodiscard]] std::uint64_t thread_arena_reserve(std::uint64_t threads, std::uint64_t arenas,
                                                 std::uint64_t limit);

// The same for this process now: its threads, the allocator's arenas and
// the default arena limit for the processors it may run on.
[[nodiscard]] std::uint64_t thread_arena_reserve();

}  // namespace nivorel::engine::run_limits
