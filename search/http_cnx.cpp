// HTTP/1.0 client over the kernel socket module: module acquisition, and the
// life of one connection record. The socket module is acquired at mount and
// only read afterwards.
#include "search/http_cnx.h"

#include "host/posix_status.h"

#define HTTP_DELETED_MARKER ((char *)(uintptr_t)0xAA55AA55)
#define HTTP_SMALLEST_RECORD_ADDRESS 64

static struct bone_socket_module_info *gSocket = NULL;

static int32 ksocket_init(void)
{
	return get_module(BONE_SOCKET_MODULE_NAME, (struct module_info **)&gSocket);
}

static int32 ksocket_cleanup(void)
{
	return put_module(BONE_SOCKET_MODULE_NAME);
}

int32 http_init(void)
{
	return ksocket_init();
}

int32 http_uninit(void)
{
	return ksocket_cleanup();
}

int32 http_close(struct http_cnx *cnx)
{
	if (cnx == NULL)
		return B_BAD_VALUE;
	if (cnx->sock < 0)
		return B_OK;
	int32 status = kclose(cnx->sock);
	cnx->sock = -1;
	return status;
}

int32 http_delete(struct http_cnx *cnx)
{
	if (cnx == NULL)
		return B_BAD_VALUE;
	if ((uintptr_t)cnx < HTTP_SMALLEST_RECORD_ADDRESS) {
		kdprintf("http: WARNING: cnx ptr = %p\n", (void *)cnx);
		return B_OK;
	}
	if (cnx->sock >= 0) {
		kclose(cnx->sock);
		cnx->sock = -1;
	}
	if (cnx->buffer != NULL) {
		kfree(cnx->buffer);
		cnx->buffer = HTTP_DELETED_MARKER;
	}
	kfree(cnx);
	return B_OK;
}
