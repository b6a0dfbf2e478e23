// Fusion by summed reciprocal ranks over a map of normalised URLs.
#include "fusion.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace searchd {

namespace {

// Merges ranked lists in one pass, with a hash map from each normalised URL to its slot in a
// vector of these records. The first sighting moves the hit in, and later lists only add to its
// score, best rank or missing snippet. A stable sort then orders the records, and their hits are
// moved out.
struct fused {
	search_hit hit;
	double score = 0;
	size_t best_rank = 0;  // 1 for a list's first hit
	size_t first_list = 0;
	size_t last_list = 0;
};

// ASCII only and independent of the locale, so other bytes pass unchanged.
char lower(char c)
{
	return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string normalised_url(std::string_view url)
{
	size_t scheme_end = url.find("://");
	if (scheme_end == std::string_view::npos)
		return std::string(url);
	std::string out;
	for (char c : url.substr(0, scheme_end))
		out += lower(c);
	size_t host_start = scheme_end + 3;
	size_t host_end = std::min(url.find_first_of("/?#", host_start), url.size());
	std::string_view authority = url.substr(host_start, host_end - host_start);
	size_t at = authority.rfind('@');
	std::string host;
	for (char c : authority.substr(at == std::string_view::npos ? 0 : at + 1))
		host += lower(c);
	for (auto [scheme, port] :
		{std::pair{"http", ":80"}, std::pair{"https", ":443"}, std::pair{"ftp", ":21"}})
		if (out == scheme && host.size() > 3 &&
			host.compare(host.size() - std::strlen(port), std::string::npos, port) == 0)
			host.resize(host.size() - std::strlen(port));
	out += "://";
	if (at != std::string_view::npos)
		out += authority.substr(0, at + 1);
	out += host;
	std::string_view rest = url.substr(host_end);
	if (rest.empty() || rest[0] != '/')
		out += '/';
	out += rest;
	if (out.back() == '#')
		out.pop_back();
	return out;
}

std::vector<search_hit> fuse_ranked(std::vector<std::vector<search_hit>> lists)
{
	std::vector<fused> hits;
	std::unordered_map<std::string, size_t> by_url;
	for (size_t list = 0; list < lists.size(); ++list)
		for (size_t rank = 1; rank <= lists[list].size(); ++rank) {
			search_hit &hit = lists[list][rank - 1];
			// The key is built before the hit is moved from, and hits.size() is the slot the push
			// below fills.
			auto [at, added] = by_url.try_emplace(normalised_url(hit.url), hits.size());
			if (added)
				hits.push_back({std::move(hit), 0, rank, list, list});
			fused &entry = hits[at->second];
			if (!added && entry.last_list == list)
				continue;  // a list's later copy of a URL counts for nothing
			entry.last_list = list;
			// Rank 10 in two lists gives 2/70, about 0.029, and beats rank 1 in one list, 1/61 or
			// about 0.016.
			entry.score += 1 / (FUSION_RANK_BIAS + static_cast<double>(rank));
			entry.best_rank = std::min(entry.best_rank, rank);
			// A newly added hit has been moved from, so only a repeat may be read here.
			if (!added && entry.hit.snippet_markup.empty() &&
				!hit.snippet_markup.empty()) {
				entry.hit.snippet_markup = std::move(hit.snippet_markup);
				entry.hit.entry_markup.clear();  // made again with the snippet
			}
		}
	// Hits ranked 1 then 2 and 2 then 1 by the same two lists tie on all three tests; stability
	// keeps the first seen ahead.
	std::stable_sort(hits.begin(), hits.end(), [](const fused &a, const fused &b) {
		if (a.score != b.score)
			return a.score > b.score;
		if (a.best_rank != b.best_rank)
			return a.best_rank < b.best_rank;
		return a.first_list < b.first_list;
	});
	std::vector<search_hit> out;
	out.reserve(hits.size());
	for (fused &entry : hits)
		out.push_back(std::move(entry.hit));
	return out;
}

}  // namespace searchd
