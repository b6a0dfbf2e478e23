// A minimal blocking HTTP/1.0 client over the kernel socket module: one
// connection, one GET, the whole response in one heap block split into header
// text and body. A connection is used by one thread at a time.
#pragma once

#include "host/kernel.h"

struct http_cnx {
	int32 sock;  // -1 once closed
	int32 status;  // HTTP status of the last response read
	char *headers;  // header text, NUL-terminated; the start of buffer
	int32 headers_len;  // offset of the body in buffer
	char *data;  // the body, NUL-terminated
	int32 data_len;
	char *buffer;  // owned
};

// The host's IPv4 socket address record.
struct sockaddr_in_host {
	uint8 sin_len;  // 32
	uint8 sin_family;  // 1: IPv4
	uint16 sin_port;  // network byte order
	uint32 sin_addr;  // network byte order
	uint8 sin_zero[24];
};
static_assert(sizeof(struct sockaddr_in_host) == 32, "host IPv4 address record");

#define HOST_AF_INET 1
#define HOST_SOCK_STREAM 1

// Longest request target http_get sends.
#define HTTP_TARGET_MAX 3968
// A response body longer than this is refused: a server that never stops
// sending must not take the whole kernel heap.
#define HTTP_BODY_MAX (8 * 1024 * 1024)

int32 http_init(void);
int32 http_uninit(void);
int32 http_create(struct http_cnx **cnx);
int32 http_connect(struct http_cnx *cnx, const struct sockaddr_in_host *address);
int32 http_get(struct http_cnx *cnx, const char *target);
int32 http_close(struct http_cnx *cnx);
int32 http_delete(struct http_cnx *cnx);
