/*
 * Cuts a failing run down to the step indices that still fail the same way. It plays candidate
 * subsets of those indices through PlayOne and keeps any subset whose ending Broke compares equal
 * to the original failure's. Chunks of halving size are removed, and the number of plays is
 * bounded.
 */
#include "fuzz/shrink.h"

#include <algorithm>

namespace vexb::blockhost {

std::vector<std::uint32_t> Shrink(Supervisor& supervisor, const std::string& signature, int revision,
                                  const FuzzPlan& plan, const RunFailure& failure, std::size_t steps) {
  std::vector<std::uint32_t> keep;
  const std::size_t last = StepsUpTo(failure, steps);
  for (std::uint32_t i = 0; i < last; ++i) keep.push_back(i);
  const bool answered = std::holds_alternative<BrokenRule>(failure);
  // The tries count plays. A failure that was a broken rule gets 400; any other ending gets 60.
  int tries = answered ? 400 : 60;
  for (std::size_t chunk = std::max<std::size_t>(keep.size() / 2, 1); tries > 0;) {
    bool removed = false;
    for (std::size_t start = 0; start < keep.size() && tries > 0;) {
      std::vector<std::uint32_t> candidate(keep.begin(), keep.begin() + std::ptrdiff_t(start));
      candidate.insert(candidate.end(), keep.begin() + std::ptrdiff_t(std::min(start + chunk, keep.size())),
                       keep.end());
      --tries;
      // An empty candidate is not played, and its null ending counts as no match. So the last
      // remaining chunk always stays.
      const RunEnd end = candidate.empty() ? std::nullopt : PlayOne(supervisor, signature, revision, plan, candidate);
      if (end && Broke(*end) == Broke(failure)) {
        // The start is not advanced after a removal: the next chunk slides into the same place.
        // With 10 steps, chunk 5 first tries 0–4, then 5–9.
        keep = std::move(candidate);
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
  return keep;
}

}  // namespace vexb::blockhost
