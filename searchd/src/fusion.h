// Reciprocal-rank fusion of ranked hit lists (the local index's, each
// upstream's) into one: a hit scores 1/(FUSION_RANK_BIAS + rank) in each
// list that holds its URL (its best rank there), and each URL, normalised,
// stands once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "search_index.h"

namespace searchd {

// The usual constant of reciprocal-rank fusion: it keeps one list's top hit
// from outweighing hits that several lists rank well.
const double FUSION_RANK_BIAS = 60;

// `url` as compared for sameness: scheme and host in lower case, the
// scheme's default port and an empty fragment left out, an empty path "/".
std::string normalised_url(std::string_view url);

// The lists' hits by fused score, highest first; ties go to the better
// best rank, then the earlier list. A URL in several lists stands as the
// hit of the earliest of them, with the first snippet any of them has.
std::vector<search_hit> fuse_ranked(std::vector<std::vector<search_hit>> lists);

}  // namespace searchd
