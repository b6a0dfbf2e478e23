// Text functions that read a predicate sent by the file manager: backslash
// unescaping up to a delimiter, and folding of bracketed two-case letter pairs.
#pragma once

#include "host/types.h"

struct query_tree {
	uint32 op;  // above 256: a node with two subtrees
	struct query_tree *left;
	char *left_text;
	struct query_tree *right;
	char *right_text;
};

char *query_unescape_string(const char *str, const char **end, char delimiter);
char *query_strip_bracketed_Cc(char *buf);
int32 query_parse(void);
void free_query_tree(struct query_tree *tree);
