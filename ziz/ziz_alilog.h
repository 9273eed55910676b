/* The cloud log module "ZIZ_ALILOG": two producers of the analytics log
 * service, one for the conference store and one for the call store, built
 * from the provisioned endpoint, project, store, credentials, topic and
 * source and rebuilt on every successful provisioning.
 *
 * Threads: stsUpload runs on the statistics thread and the client's module
 * task (15); start, stop and provisioning on task 15. Every operation of an
 * instance holds its recursive lock. Producers are destroyed on the task
 * "ALISLS", so that no caller waits for a sender thread. */
#ifndef WEXO_ZIZ_ZIZ_ALILOG_H
#define WEXO_ZIZ_ZIZ_ALILOG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include "Common/Common.h"
#endif

#define ZIZ_ALILOG_MOD_NAME "ZIZ_ALILOG"
#define ZIZ_ALILOG_TASK_NAME "ALISLS"
#define ZIZ_ALILOG_NTFN_PROV_OK "ZizCliProvisionOkNotification"
#define ZIZ_ALILOG_TASK_NONE 0xFFFFFFFFu

#ifdef __cplusplus
struct log_producer;
struct log_producer_client;
struct tagZJSON;

namespace Pirol {

class ZizAliLogMgr : public Common::Shared, public Common::RecMutex {
public:
    static ZizAliLogMgr *LocateUlmaConf();
    static ZizAliLogMgr *LocateUlmaCall();

    // 0 when initialised (also when it already was), 1 on failure.
    int Init();
    void Destroy();
    // Reloads every field from the provisioning store, the store name from
    // the argument ("" for null); only while uninitialised.
    void ReFresh(const char *store);
    // One log of the map's pairs in ascending key order; 0 when the producer
    // took it, 1 otherwise.
    int stsUpload(const Common::StrStrMap &contents);

    bool initialised();
    Common::String store();
    // The current producer, null when uninitialised (tests).
    log_producer *producer();

    // The provisioned values of this moment, the store's own getter named.
    explicit ZizAliLogMgr(const char *(*storeGetter)(void));

private:
    Common::String m_endpoint;
    Common::String m_project;
    Common::String m_logStore;
    Common::String m_accessId;
    Common::String m_accessKey;
    Common::String m_topic;
    Common::String m_source;
    log_producer *m_producer = nullptr;
    log_producer_client *m_client = nullptr;
    uint32_t m_bInited = 0;
};

// The producer's send-done callback: logs the outcome of one packet.
void on_log_send_done(const char *config_name, int result, size_t log_bytes, size_t compressed_bytes,
                      const char *req_id, const char *message);
// Destroys a producer (posted to "ALISLS" with the producer as "%p").
void Ziz_AliLogDestory(void *producer);

} // namespace Pirol

extern "C" {
#endif

uint32_t Ziz_AliLogModStart(void);
uint32_t Ziz_AliLogModStop(void);

#ifdef __cplusplus
/* Rebuilds both producers (task 15). */
void Ziz_AlilogOnProvisionOk(const char *pcName, unsigned long ulCookie, struct tagZJSON *pstInfo);
/* Tests: the task "ALISLS", ZIZ_ALILOG_TASK_NONE when not running. */
uint32_t Ziz_AliLogTaskId(void);
/* Tests: the packets the send-done callback has reported so far. */
uint32_t Ziz_AliLogSentCount(void);
}
#endif

#endif
