// Results pages and responses for tests.
#include "test_support/results_page.h"

std::string results_page(int first, const std::vector<page_hit> &hits)
{
	std::string page = "<html><head><title>Sorvex Search</title></head><body>\n";
	// With first = 11 and ten hits the line reads 11 - 20. With no hits the second number is one
	// below the first.
	page += "<p>Results <b>" + std::to_string(first) + "</b> - <b>" +
		std::to_string(first + (int)hits.size() - 1) + "</b> of about 1000</p>\n";
	for (const page_hit &hit : hits) {
		page += "<p class=g><a class=l href=\"" + hit.url + "\">" + hit.title + "</a><br>";
		page += hit.excerpt + "<br><span class=a>" + hit.url + "</span> -\n";
		if (!hit.cache_url.empty())
			page += " <a class=fl href=\"" + hit.cache_url + "\">Cached</a>";
		if (!hit.similar_url.empty())
			page += " <a class=fl href=\"" + hit.similar_url + "\">Similar pages</a>";
		page += "\n";
	}
	page += "</body></html>\n";
	return page;
}

std::vector<page_hit> numbered_hits(int n)
{
	std::vector<page_hit> hits;
	for (int i = 1; i <= n; i++) {
		std::string url = "http://example.invalid/" + std::to_string(i);
		// The fifth member is left out, so each excerpt keeps its default text.
		hits.push_back(
			{url, "Hit " + std::to_string(i), url + "/cached", url + "/similar"});
	}
	return hits;
}

std::string http_ok(const std::string &body)
{
	// No Content-Length is sent, so under HTTP/1.0 the reader takes the body to run until the
	// connection closes.
	return "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" + body;
}
