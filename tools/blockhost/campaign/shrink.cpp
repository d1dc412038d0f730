/*
 * Cuts a failing run down by leaving out chunks of its step indices and keeping each cut whose
 * play, through PlayOne, still breaks what the original failure broke (same Broke result). A sweep
 * goes over the kept steps with one chunk size, which starts at half of them and halves only after
 * a sweep that removed nothing, down to single steps. All tries share a budget: 400 when the
 * failure was a broken rule, 60 when the worker ended, and a deadline of one supervisor timeout; a
 * hang's tries each get the HangLimit.
 */
#include "campaign/shrink.h"

#include <algorithm>
#include <chrono>

namespace vexb::blockhost {

Shrunk Shrink(Supervisor& supervisor, const std::string& signature, int revision, const FuzzPlan& plan,
              const RunFailure& failure, std::size_t steps, double sound) {
  Shrunk shrunk{{}, failure, std::nullopt, false};
  const std::size_t last = StepsUpTo(failure, steps);
  // Indices stay ascending, since removals only drop ranges from keep.
  for (std::uint32_t i = 0; i < last; ++i) shrunk.keep.push_back(i);
  const bool answered = std::holds_alternative<BrokenRule>(failure);
  if (EndingOf(failure) == RequestEnd::kTimeout) shrunk.limit = HangLimit(sound, supervisor.Timeout());
  // The whole shrink takes at most one timeout more.
  const Clock::time_point until =
      Clock::now() + std::chrono::microseconds(static_cast<long long>(supervisor.Timeout() * 1e6));
  std::vector<std::uint32_t>& keep = shrunk.keep;
  int tries = answered ? 400 : 60;
  for (std::size_t chunk = std::max<std::size_t>(keep.size() / 2, 1); tries > 0 && !shrunk.out_of_time;) {
    bool removed = false;
    for (std::size_t start = 0; start < keep.size() && tries > 0;) {
      if (Clock::now() >= until) {
        shrunk.out_of_time = true;
        break;
      }
      // The candidate is keep without [start, start + chunk), its end clamped: with 7 steps kept,
      // chunk 3 and start 6, only the last step goes.
      std::vector<std::uint32_t> candidate(keep.begin(), keep.begin() + std::ptrdiff_t(start));
      candidate.insert(candidate.end(), keep.begin() + std::ptrdiff_t(std::min(start + chunk, keep.size())),
                       keep.end());
      --tries;
      // An empty candidate is not played and counts as not failing, so at least one step always
      // stays.
      RunEnd end =
          candidate.empty() ? std::nullopt : PlayOne(supervisor, signature, revision, plan, candidate, shrunk.limit);
      if (end && Broke(*end) == Broke(failure)) {
        keep = std::move(candidate);
        // The failure comes from the shorter play, whose steps are numbered among the kept ones;
        // start stays put, since the next chunk has moved into it.
        shrunk.failure = std::move(*end);
        removed = true;
      } else {
        start += chunk;
      }
    }
    // A sweep that removed nothing halves the chunks; one that did goes
    // again, since a removal can make others possible.
    if (!removed) {
      if (chunk == 1) break;
      chunk /= 2;
    }
  }
  return shrunk;
}

}  // namespace vexb::blockhost
