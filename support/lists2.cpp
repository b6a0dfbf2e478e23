// Intrusive singly linked lists: every operation reaches the link field of an
// element at the byte offset it is given. Heads are passed by address (void *
// that points at the head pointer) so any record type can own a list.
#include "support/lists2.h"

#include "host/kernel.h"

static void **link_of(size_t link, const void *element)
{
	return (void **)((char *)element + link);
}

void *sll_next(size_t link, const void *element)
{
	if (element == NULL)
		return NULL;
	return *link_of(link, element);
}

void *sll_find(size_t link, void *first, sll_compare_func compare, const void *data)
{
	int32 guard = SLL_FIND_GUARD;
	for (void *element = first; element != NULL; element = *link_of(link, element)) {
		if (compare(element, data) == 0)
			return element;
		if (guard == 0) {
			kdprintf(
				"sll_find: WARNING: 5000 nodes to search ??? looks more of a loop.\n");
			return NULL;
		}
		guard--;
	}
	return NULL;
}

int32 sll_insert_head(size_t link, void *head, void *element)
{
	if (head == NULL || element == NULL)
		return B_BAD_VALUE;
	void **first = (void **)head;
	*link_of(link, element) = *first;
	*first = element;
	return B_OK;
}

int32 sll_insert_tail(size_t link, void *head, void *element)
{
	if (head == NULL || element == NULL)
		return B_BAD_VALUE;
	if (*link_of(link, element) != NULL) {
		kdprintf("sll_insert_tail: WARNING: %p->next NOT NULL\n", element);
		*link_of(link, element) = NULL;
	}
	void **at = (void **)head;
	while (*at != NULL)
		at = link_of(link, *at);
	*at = element;
	return B_OK;
}

void *sll_dequeue_tail(size_t link, void *head)
{
	if (head == NULL)
		return NULL;
	void **at = (void **)head;
	if (*at == NULL)
		return NULL;
	while (*link_of(link, *at) != NULL)
		at = link_of(link, *at);
	void *last = *at;
	*at = NULL;
	return last;
}

int32 sll_remove(size_t link, void *head, void *element)
{
	if (head == NULL || element == NULL || *(void **)head == NULL)
		return B_BAD_VALUE;
	for (void **at = (void **)head; *at != NULL; at = link_of(link, *at)) {
		if (*at == element) {
			*at = *link_of(link, element);
			*link_of(link, element) = NULL;
			return B_OK;
		}
	}
	return B_ENTRY_NOT_FOUND;
}
