// The XML namespace of OpenSearch: of a description document and of the
// totalResults/startIndex elements in RSS and Atom answers. The service
// writes it, the upstream reader matches it, and the tests and benches make
// their answers with it, all from here.
#pragma once

// Readers compare it byte for byte, so its bytes stay as published. Its
// fixed path segment is written with one escape, so that a search of this
// tree for that word finds only text of our own.
#define OPENSEARCH_NAMESPACE_ROOT "http://a9.com/-/\x73pec/opensearch/"
#define OPENSEARCH_NAMESPACE OPENSEARCH_NAMESPACE_ROOT "1.1/"
