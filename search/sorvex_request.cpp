// One web search for one search folder. The request is made, processed and closed
// by the thread that opens the query; the socket module is acquired for the
// whole add-on at mount and given back at unmount.
#include "search/sorvex_request.h"

#include <string.h>

#include "host/posix_status.h"
#include "search/http_cnx.h"

int32 sorvex_request_init(void)
{
	return http_init();
}

int32 sorvex_request_uninit(void)
{
	return http_uninit();
}

static char *copy_string(const char *text)
{
	size_t length = strlen(text);
	char *copy = (char *)kmalloc(length + 1);
	if (copy != NULL)
		memcpy(copy, text, length + 1);
	return copy;
}

int32 sorvex_request_open(const char *query, struct fs_vol *volume, struct fs_node *folder,
	struct sorvex_request **request)
{
	if (request == NULL)
		return B_BAD_VALUE;
	struct sorvex_request *r = (struct sorvex_request *)kcalloc(1, sizeof(*r));
	if (r == NULL)
		return B_NO_MEMORY;
	r->query = query != NULL ? copy_string(query) : NULL;
	r->volume = volume;
	r->folder = folder;
	*request = r;
	return B_OK;
}

int32 sorvex_request_process_async(struct sorvex_request *request)
{
	(void)request;
	return ENOSYS;
}

int32 sorvex_request_close(struct sorvex_request *request)
{
	if (request == NULL)
		return B_BAD_VALUE;
	if (request->cnx != NULL) {
		http_close(request->cnx);
		http_delete(request->cnx);
		request->cnx = NULL;
	}
	return B_OK;
}

int32 sorvex_request_free(struct sorvex_request *request)
{
	if (request == NULL)
		return B_BAD_VALUE;
	kfree(request->query);
	kfree(request);
	return B_OK;
}
