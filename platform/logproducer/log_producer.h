/* The cloud log producer kit: logs of key-value pairs batched into packets
 * and posted to the analytics log service by one sender thread a producer.
 *
 * A packet ends at the configured size of its logs (default 4 MiB), at the
 * configured count (default 4096 logs) or when its first log is older than
 * the packet time-out (default 3000 ms, on the platform's monotonic clock).
 * Each packet goes as one HTTP POST (libcurl) to
 *     <endpoint>/logstores/<log store>/shards/lb
 * where the endpoint is an http:// or https:// URL (a path of its own is
 * kept in front; a bare host[:port] is taken as https://), with the headers
 *     x-log-compresstype: lz4
 *     x-log-bodyrawsize:  the decompressed body's length, decimal
 *     x-log-project:      the project
 *     x-log-topic, x-log-source: when set
 *     x-log-accessid:     the access id
 *     x-log-signature:    HMAC-SHA256 of the body as sent under the access
 *                         key, 64 lower-case hex digits
 * and a body of one LZ4 frame holding the logs as compact JSON lines, one
 * object a log ending in "\n": its pairs in the order given, then
 * "__topic__" and "__source__" when set, every member a text. The access
 * key is never logged nor sent.
 *
 * The send-done callback runs on the sender thread once per packet, with
 * the result, the raw and the compressed size. A packet the service refuses
 * for good (4xx other than 408 and 429) is dropped; a network failure, 408,
 * 429 or 5xx is tried up to three times in all.
 *
 * destroy_log_producer stops the sender: it waits for the packets still
 * buffered at most the configured seconds (0: not at all), aborts a post
 * under way (no wait for the peer's answer) and reports every packet left
 * unsent with LOG_PRODUCER_SEND_EXIT_BUFFERED.
 *
 * Threads: a configuration belongs to its creator until create_log_producer
 * takes it over; adding logs is safe from any thread. */
#ifndef WEXO_PLATFORM_LOGPRODUCER_LOG_PRODUCER_H
#define WEXO_PLATFORM_LOGPRODUCER_LOG_PRODUCER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int log_producer_result;

#define LOG_PRODUCER_OK 0
#define LOG_PRODUCER_INVALID 1
#define LOG_PRODUCER_WRITE_ERROR 2
#define LOG_PRODUCER_DROP_ERROR 3
#define LOG_PRODUCER_SEND_NETWORK_ERROR 4
#define LOG_PRODUCER_SEND_QUOTA_ERROR 5
#define LOG_PRODUCER_SEND_UNAUTHORIZED 6
#define LOG_PRODUCER_SEND_SERVER_ERROR 7
#define LOG_PRODUCER_SEND_DISCARD_ERROR 8
#define LOG_PRODUCER_SEND_EXIT_BUFFERED 10

/* log_producer_env_init's flags: the two parts of the global environment. */
#define LOG_GLOBAL_SSL 1
#define LOG_GLOBAL_WIN32 2
#define LOG_GLOBAL_ALL 3

/* aos_log_level's values: the kit's own log lines (on standard error) at
 * this level and below. */
#define AOS_LOG_OFF 1
#define AOS_LOG_FATAL 2
#define AOS_LOG_ERROR 3
#define AOS_LOG_WARN 4
#define AOS_LOG_INFO 5
#define AOS_LOG_DEBUG 6

/* Set it before producers run, or with an atomic store: senders read it. */
extern int aos_log_level;

typedef struct log_producer_config log_producer_config;
typedef struct log_producer log_producer;
typedef struct log_producer_client log_producer_client;

/* Once per packet, on the sender thread: the configuration's name (the log
 * store), the result, the raw and compressed bytes, the service's request id
 * ("" when none) and a message ("" on success). */
typedef void (*on_log_producer_send_done_function)(const char *config_name, log_producer_result result,
                                                   size_t log_bytes, size_t compressed_bytes, const char *req_id,
                                                   const char *message);

/* Readies libcurl's global state (once, whatever the flags). */
log_producer_result log_producer_env_init(int32_t flags);
void log_producer_env_destroy(void);

log_producer_config *create_log_producer_config(void);
void destroy_log_producer_config(log_producer_config *config);
void log_producer_config_set_endpoint(log_producer_config *config, const char *endpoint);
void log_producer_config_set_project(log_producer_config *config, const char *project);
void log_producer_config_set_logstore(log_producer_config *config, const char *logstore);
void log_producer_config_set_access_id(log_producer_config *config, const char *access_id);
void log_producer_config_set_access_key(log_producer_config *config, const char *access_key);
void log_producer_config_set_topic(log_producer_config *config, const char *topic);
void log_producer_config_set_source(log_producer_config *config, const char *source);
void log_producer_config_set_packet_log_bytes(log_producer_config *config, int32_t log_bytes);
void log_producer_config_set_packet_log_count(log_producer_config *config, int32_t log_count);
void log_producer_config_set_packet_timeout(log_producer_config *config, int32_t timeout_ms);
void log_producer_config_set_max_buffer_limit(log_producer_config *config, int64_t max_buffer_bytes);
void log_producer_config_set_destroy_sender_wait_sec(log_producer_config *config, int32_t wait_sec);
/* One post's bound in milliseconds, the connection's and the whole
 * transfer's (default 15000). */
void log_producer_config_set_send_timeout(log_producer_config *config, int32_t timeout_ms);

/* Takes over the configuration (freed with the producer, or here on
 * failure). Null when the configuration is incomplete: no http:// or
 * https:// endpoint, no project, a log store not of 1-128 of A-Z a-z 0-9 _ -,
 * no access id or key, or a text with a control character. */
log_producer *create_log_producer(log_producer_config *config, on_log_producer_send_done_function send_done);
void destroy_log_producer(log_producer *producer);
/* The producer's client (the name is ignored); null for a null producer. */
log_producer_client *get_log_producer_client(log_producer *producer, const char *config_name);

/* One log of pair_count pairs, copied before the call returns.
 * LOG_PRODUCER_INVALID for bad arguments, LOG_PRODUCER_DROP_ERROR when the
 * buffer limit would be passed or the producer is stopping. */
log_producer_result log_producer_client_add_log_with_len(log_producer_client *client, int32_t pair_count,
                                                         char **keys, size_t *key_lens, char **values,
                                                         size_t *value_lens);

/* Tests: wakes the sender to look at the clock again and answers the number
 * of passes it has made over its buffer so far. */
uint64_t log_producer_wake(log_producer *producer);
uint64_t log_producer_passes(log_producer *producer);

#ifdef __cplusplus
}
#endif

#endif
