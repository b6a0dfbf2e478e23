// HTTP/1.0 client over the kernel socket module: module acquisition, and the
// life of one connection record. The socket module is acquired at mount and
// only read afterwards. The response is read into one heap block that is
// handed to the record only when the whole exchange succeeded.
#include "search/http_cnx.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/debug_lines.h"
#include "host/posix_status.h"

#define HTTP_DELETED_MARKER ((char *)(uintptr_t)0xAA55AA55)
#define HTTP_SMALLEST_RECORD_ADDRESS 64

// The first block holds the request, then the response header.
#define HTTP_FIRST_BLOCK 4096
#define HTTP_HEADER_MAX (HTTP_FIRST_BLOCK - 1)
#define HTTP_GROWTH_LEAST 4096
#define HTTP_MIN_ROOM 128
#define HTTP_LENGTH_FIELD "content-length:"
#define HTTP_SHORTEST_RESPONSE 10
#define HTTP_VERSION_MARK "HTTP/1."
// Minor version digit, space, three status digits.
#define HTTP_STATUS_LINE_TAIL 5
#define HTTP_STATUS_OFFSET 2
#define HTTP_STATUS_OK_FIRST 200
#define HTTP_STATUS_OK_LAST 299

static const char request_format[] = "GET %s HTTP/1.0\nUser-Agent: SorvexFS/0.1\nAccept: */*\n\n";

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

// The response while it is being read; it becomes the record's only on success.
struct http_response {
	char *block;
	int32 capacity;
	int32 held;
	int32 headers_len;
};

int32 http_create(struct http_cnx **cnx)
{
	if (cnx == NULL)
		return B_BAD_VALUE;
	struct http_cnx *made = (struct http_cnx *)kcalloc(1, sizeof(*made));
	if (made == NULL)
		return B_NO_MEMORY;
	made->sock = gSocket->socket(HOST_AF_INET, HOST_SOCK_STREAM, 0);
	if (made->sock < 0) {
		kfree(made);
		return *_errnop();
	}
	*cnx = made;
	return B_OK;
}

// The socket module bounds every connect, send and receive; when a limit is
// reached the server has gone silent, which the status alone would not tell.
static int32 warn_if_timed_out(int32 status, const char *step)
{
	if (status == ETIMEDOUT)
		kdprintf("sorvexfs: http: WARNING: no answer from the server in time (%s)\n", step);
	return status;
}

int32 http_connect(struct http_cnx *cnx, const struct sockaddr_in_host *address)
{
	if (cnx == NULL)
		return B_BAD_VALUE;
	if (address == NULL) {
		kdprintf("http_connect(, NULL)!!\n");
		return B_BAD_VALUE;
	}
	const uint8 *bytes = (const uint8 *)address;
	kdprintf("http_connect(, %d.%d.%d.%d:%d), sock = %ld\n", bytes[4], bytes[5], bytes[6],
		bytes[7], (bytes[2] << 8) | bytes[3], (long)cnx->sock);
	int32 result = gSocket->connect(cnx->sock, address, address->sin_len);
	cnx->status = 0;
	if (result == -1)
		return warn_if_timed_out(*_errnop(), "connect");
	return result;
}

static int32 send_request(int32 sock, char *block, const char *target)
{
	int length = snprintf(block, HTTP_FIRST_BLOCK, request_format, target);
	int32 written = kwrite(sock, block, (size_t)length);
	if (written == 0)
		return B_ERROR;
	if (written < 0)
		return warn_if_timed_out(written, "write");
	return B_OK;
}

// Offset of the first occurrence of pattern in the length bytes at text, or -1.
static int32 find_bytes(const char *text, int32 length, const char *pattern)
{
	int32 pattern_length = (int32)strlen(pattern);
	for (int32 at = 0; at + pattern_length <= length; at++)
		if (memcmp(text + at, pattern, (size_t)pattern_length) == 0)
			return at;
	return -1;
}

// The end of the header: the first "\r\n\r\n", else the first "\n\n". Sets the
// offset of the separator and its length; false when there is none yet.
static bool find_separator(const struct http_response *r, int32 *at, int32 *length)
{
	*at = find_bytes(r->block, r->held, "\r\n\r\n");
	*length = 4;
	if (*at < 0) {
		*at = find_bytes(r->block, r->held, "\n\n");
		*length = 2;
	}
	return *at >= 0;
}

// A server may send its header in several segments: reads go on until the
// separator has arrived, the first block is full or the stream ends. A header
// that comes whole with the first segment takes exactly one read.
static int32 read_header(int32 sock, struct http_response *r)
{
	int32 at = -1, length = 0, result;
	do {
		result = kread(sock, r->block + r->held, (size_t)(r->capacity - r->held));
		kdprintf("read(sock) = %d\n", (int)result);
		if (result > 0)
			r->held += result;
	} while (result > 0 && r->held < r->capacity && !find_separator(r, &at, &length));
	if (result == ETIMEDOUT)
		return warn_if_timed_out(result, "read");
	if (r->held < HTTP_SHORTEST_RESPONSE || !find_separator(r, &at, &length))
		return B_NO_MEMORY;
	r->headers_len = at + length;
	if (r->headers_len > HTTP_HEADER_MAX)
		return B_NO_MEMORY;
	r->block[at] = '\0';
	r->block[at + 1] = '\0';
	return B_OK;
}

// The host's long has 32 bits: a status number beyond them saturates there.
static int32 status_number(const char *text)
{
	long value = strtol(text, NULL, 10);
	if (value > INT32_MAX)
		return INT32_MAX;
	if (value < INT32_MIN)
		return INT32_MIN;
	return (int32)value;
}

static int32 check_status_line(struct http_cnx *cnx, const char *headers)
{
	const char *version = strstr(headers, HTTP_VERSION_MARK);
	if (version == NULL)
		return B_NO_MEMORY;
	const char *tail = version + strlen(HTTP_VERSION_MARK);
	if (strlen(tail) < HTTP_STATUS_LINE_TAIL)
		return B_NO_MEMORY;
	cnx->status = status_number(tail + HTTP_STATUS_OFFSET);
	// Logged before the range check: for a refused answer it is the only line
	// that tells why the search failed.
	kdprintf(DEBUG_LINE_ANSWER "%d\n", (int)cnx->status);
	if (cnx->status < HTTP_STATUS_OK_FIRST || cnx->status > HTTP_STATUS_OK_LAST)
		return B_NO_MEMORY;
	return B_OK;
}

// Keeps at least HTTP_MIN_ROOM bytes free after the bytes held, so every read
// can take that much and the terminator always fits. The block grows by half
// of itself: by a fixed step a 350 KB page took 86 reads and as many
// reallocations, each of which may copy all that came before.
static bool make_room(struct http_response *r)
{
	if (r->capacity - r->held >= HTTP_MIN_ROOM)
		return true;
	int32 growth = r->capacity / 2 > HTTP_GROWTH_LEAST ? r->capacity / 2 : HTTP_GROWTH_LEAST;
	char *grown = (char *)krealloc(r->block, (size_t)(r->capacity + growth));
	if (grown == NULL)
		return false;
	r->block = grown;
	r->capacity += growth;
	return true;
}

// True when text starts with field, a lower-case name, in any case of its letters.
static bool line_names_field(const char *text, const char *field)
{
	for (; *field != '\0'; text++, field++)
		if (tolower((unsigned char)*text) != *field)
			return false;
	return true;
}

// The body length a header line announced, or -1 when none did, or one is
// not a plain number of at most HTTP_BODY_MAX bytes.
static int32 announced_length(const char *headers)
{
	for (const char *line = headers; line != NULL; line = strchr(line, '\n')) {
		if (*line == '\n')
			line++;
		if (!line_names_field(line, HTTP_LENGTH_FIELD))
			continue;
		const char *at = line + strlen(HTTP_LENGTH_FIELD);
		at += strspn(at, " \t");
		int32 length = 0, digits = 0;
		for (; isdigit((unsigned char)*at); at++, digits++) {
			length = length * 10 + (*at - '0');
			if (length > HTTP_BODY_MAX)
				return -1;
		}
		at += strspn(at, " \t\r");
		return digits > 0 && (*at == '\n' || *at == '\0') ? length : -1;
	}
	return -1;
}

// Takes the room an announced body needs in one step. Grown by half as they
// came, the blocks of big pages stayed in the heap once freed: six pages of
// 7 MB left the mount 40 MB resident instead of 34.
static bool make_room_for_announced_body(struct http_response *r)
{
	int32 length = announced_length(r->block);
	if (length < 0 || r->headers_len + length + HTTP_MIN_ROOM <= r->capacity)
		return true;
	int32 capacity = r->headers_len + length + HTTP_MIN_ROOM;
	char *grown = (char *)krealloc(r->block, (size_t)capacity);
	if (grown == NULL)
		return false;
	r->block = grown;
	r->capacity = capacity;
	return true;
}

// Reads the rest of the body until the server closes the connection, a
// server that sent more or less than it announced included.
static int32 read_body(int32 sock, struct http_response *r)
{
	if (!make_room_for_announced_body(r))
		return B_NO_MEMORY;
	bool have_read = false;
	for (;;) {
		if (!make_room(r))
			return have_read ? B_ERROR : B_NO_MEMORY;
		int32 result = kread(sock, r->block + r->held, (size_t)(r->capacity - r->held));
		if (result == 0)
			return B_OK;
		if (result < 0)
			return warn_if_timed_out(result, "read");
		have_read = true;
		r->held += result;
		if (r->held - r->headers_len > HTTP_BODY_MAX) {
			kdprintf("sorvexfs: http: WARNING: response body longer than %d bytes, "
				 "dropped\n",
				HTTP_BODY_MAX);
			return EMSGSIZE;
		}
	}
}

int32 http_get(struct http_cnx *cnx, const char *target)
{
	if (cnx == NULL || target == NULL)
		return B_BAD_VALUE;
	if (strlen(target) > HTTP_TARGET_MAX)
		return B_BAD_VALUE;
	struct http_response r = {NULL, HTTP_FIRST_BLOCK, 0, 0};
	r.block = (char *)kmalloc(HTTP_FIRST_BLOCK);
	if (r.block == NULL)
		return B_NO_MEMORY;

	int32 status = send_request(cnx->sock, r.block, target);
	if (status == B_OK)
		status = read_header(cnx->sock, &r);
	if (status == B_OK)
		status = check_status_line(cnx, r.block);
	if (status == B_OK)
		status = read_body(cnx->sock, &r);
	if (status != B_OK) {
		kfree(r.block);
		return status;
	}

	r.block[r.held] = '\0';
	cnx->buffer = r.block;
	cnx->headers = r.block;
	cnx->headers_len = r.headers_len;
	cnx->data = r.block + r.headers_len;
	cnx->data_len = r.held - r.headers_len;
	return B_OK;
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
