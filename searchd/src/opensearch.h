// The service as an OpenSearch source: its description document, a
// results page as RSS 2.0 with the OpenSearch elements, and the
// suggestions JSON. Every text is escaped and stripped of the control
// characters XML 1.0 cannot hold.
#pragma once

#include <string>
#include <vector>

#include "pages.h"

namespace searchd {

const char OPENSEARCH_DESCRIPTION_TYPE[] = "application/opensearchdescription+xml";
const char RSS_TYPE[] = "application/rss+xml; charset=utf-8";
const char SUGGESTIONS_TYPE[] = "application/x-suggestions+json";
// Completions a suggestion answer holds, at most.
const size_t SUGGESTIONS_MAX = 10;

// The description of this service's HTML, RSS and suggestion URLs, each
// starting with `base_url`.
std::string opensearch_description(const std::string &base_url);
// The results of `view` as an RSS 2.0 channel.
std::string rss_results(const results_view &view);
// ["WORDS", ["COMPLETION", ...]]
std::string suggestions_json(const std::string &words, const std::vector<std::string> &completions);

}  // namespace searchd
