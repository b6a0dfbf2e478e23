// Reading a predicate the file manager sends: the text inside the quotes with its
// backslash escapes removed, and case-insensitive letters spelt as bracketed
// pairs ("[aA]") folded back to the lower-case letter. The full predicate
// parser is not served; its entry points do nothing.
#include "fs/query.h"

#include <string.h>

#include "host/kernel.h"

#define UNESCAPE_STEP 10  // the output buffer grows by this many bytes

// Makes room for one more byte at index used; false when the heap is out.
static bool reserve_byte(char **buffer, size_t *capacity, size_t used)
{
	if (used < *capacity)
		return true;
	char *grown = (char *)krealloc(*buffer, *capacity + UNESCAPE_STEP);
	if (grown == NULL)
		return false;
	*buffer = grown;
	*capacity += UNESCAPE_STEP;
	return true;
}

char *query_unescape_string(const char *str, const char **end, char delimiter)
{
	size_t capacity = UNESCAPE_STEP, used = 0;
	char *out = (char *)kmalloc(capacity);
	if (out == NULL)
		return NULL;
	bool escaped = false;
	const char *p = str;
	for (; *p != '\0'; p++) {
		if (!escaped && *p == '\\') {
			escaped = true;
			continue;
		}
		if (!escaped && *p == delimiter)
			break;
		escaped = false;
		if (!reserve_byte(&out, &capacity, used)) {
			kfree(out);
			return NULL;
		}
		out[used++] = *p;
	}
	if (!reserve_byte(&out, &capacity, used)) {
		kfree(out);
		return NULL;
	}
	out[used] = '\0';
	if (end != NULL)
		*end = p;
	if (used == 0) {
		kfree(out);
		return NULL;
	}
	return out;
}

static bool is_lower(char c)
{
	return c >= 'a' && c <= 'z';
}

// "[xX]" or "[Xx]" for one ASCII letter x.
static bool is_two_case_pair(const char *p)
{
	if (p[0] != '[' || p[1] == '\0' || p[2] == '\0' || p[3] != ']')
		return false;
	return (is_lower(p[1]) && p[2] == p[1] - 32) || (is_lower(p[2]) && p[1] == p[2] - 32);
}

char *query_strip_bracketed_Cc(char *buf)
{
	for (char *p = buf; *p != '\0'; p++) {
		if (!is_two_case_pair(p))
			continue;
		p[0] = is_lower(p[1]) ? p[1] : p[2];
		memmove(p + 1, p + 4, strlen(p + 4) + 1);
	}
	return buf;
}

static int32 parse_qs_r(void)
{
	return 0;
}

int32 query_parse(void)
{
	return parse_qs_r();
}

#define QUERY_TREE_LEAF_MAX 256  // operators above this join two subtrees

void free_query_tree(struct query_tree *tree)
{
	if (tree == NULL)
		return;
	if (tree->op > QUERY_TREE_LEAF_MAX) {
		free_query_tree(tree->left);
		free_query_tree(tree->right);
	}
	kfree(tree->left_text);
	kfree(tree->right_text);
	kfree(tree);
}
