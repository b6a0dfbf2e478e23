// Intrusive singly linked lists. An element is any record with a pointer-sized
// link field; each call names the link's byte offset, so one record can sit on
// several lists. The lists own nothing and take no locks: the owner's lock
// guards every call.
#pragma once

#include "host/types.h"

typedef int32 (*sll_compare_func)(const void *element, const void *data);

// The longest chain sll_find walks before it takes the list for a loop.
#define SLL_FIND_GUARD 5000

void *sll_next(size_t link, const void *element);
void *sll_find(size_t link, void *first, sll_compare_func compare, const void *data);
int32 sll_insert_head(size_t link, void *head, void *element);
int32 sll_insert_tail(size_t link, void *head, void *element);
void *sll_dequeue_tail(size_t link, void *head);
int32 sll_remove(size_t link, void *head, void *element);
