// The cloud log module "ZIZ_ALILOG": the conference-store and call-store producers.
#include "ziz/ziz_alilog.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/logproducer/log_producer.h"
#include "ziz/msf/msf.h"
#include "ziz/msp/msp.h"
#include "ziz/rsd/rsd.h"
#include "ziz/ziz_env.h"
#include "ziz/ziz_log.h"
#include "ziz/ziz_util.h"
#include "zos/zos_mod.h"

namespace {

std::atomic<uint32_t> m_zZizAliSlsTaskId{ZIZ_ALILOG_TASK_NONE};
std::mutex g_taskMu;
std::atomic<uint32_t> g_sentCount{0};
// Producers posted for destruction and not destroyed yet: the task's end takes those whose
// posted call it drops.
std::mutex g_pendingMu;
std::set<log_producer *> g_pending;

int32_t Ziz_AliLogTaskEntry(struct tagZOS_MSG *) { return 0; }

void Ziz_AliLogTaskGone(const char *, uint32_t iTaskId)
{
    uint32_t id = iTaskId;
    m_zZizAliSlsTaskId.compare_exchange_strong(id, ZIZ_ALILOG_TASK_NONE);
    std::set<log_producer *> left;
    {
        std::lock_guard<std::mutex> g(g_pendingMu);
        left.swap(g_pending);
    }
    for (log_producer *p : left)
        destroy_log_producer(p);
}

bool taskRuns(uint32_t id)
{
    if (id == ZIZ_ALILOG_TASK_NONE)
        return false;
    Zos_ModLock();
    ST_ZOS_MOD_TASK *t = Zos_ModFindTask(id);
    const bool ours = t && strcmp(t->acName, ZIZ_ALILOG_TASK_NAME) == 0;
    Zos_ModUnlock();
    return ours;
}

Common::String aliText(const char *s) { return Common::String(s ? s : ""); }

} // namespace

namespace Pirol {

ZizAliLogMgr::ZizAliLogMgr(const char *(*storeGetter)(void))
{
    const char *s = storeGetter ? storeGetter() : nullptr;
    ReFresh(s);
}

ZizAliLogMgr *ZizAliLogMgr::LocateUlmaConf()
{
    static ZizAliLogMgr *const m = [] {
        auto *p = new ZizAliLogMgr(Msp_GetAlilogUlmaConfStore);
        p->__incRefCnt(); // kept for the process
        return p;
    }();
    return m;
}

ZizAliLogMgr *ZizAliLogMgr::LocateUlmaCall()
{
    static ZizAliLogMgr *const m = [] {
        auto *p = new ZizAliLogMgr(Msp_GetAlilogUlmaCallStore);
        p->__incRefCnt();
        return p;
    }();
    return m;
}

int ZizAliLogMgr::Init()
{
    Common::RecLock lock(this);
    if (m_bInited)
        return 0;
    if (m_endpoint.empty() || m_project.empty() || m_logStore.empty() || m_accessId.empty() || m_accessKey.empty()) {
        ZIZ_LOGE("ali log init ep:%s project:%s store:%s", m_endpoint.c_str(), m_project.c_str(), m_logStore.c_str());
        return 1;
    }
    // The kit's own lines go to standard error, outside the client's log and its level.
    if (Msf_CfgGetLogLevel() == 0)
        __atomic_store_n(&aos_log_level, AOS_LOG_OFF, __ATOMIC_RELAXED);
    if (log_producer_env_init(LOG_GLOBAL_ALL) != LOG_PRODUCER_OK) {
        ZIZ_LOGE("ali log producer envitronment init");
        return 1;
    }
    log_producer_config *config = create_log_producer_config();
    log_producer_config_set_endpoint(config, m_endpoint.c_str());
    log_producer_config_set_project(config, m_project.c_str());
    log_producer_config_set_logstore(config, m_logStore.c_str());
    log_producer_config_set_access_id(config, m_accessId.c_str());
    log_producer_config_set_access_key(config, m_accessKey.c_str());
    if (!m_topic.empty())
        log_producer_config_set_topic(config, m_topic.c_str());
    if (!m_source.empty())
        log_producer_config_set_source(config, m_source.c_str());
    log_producer_config_set_packet_log_bytes(config, 4 * 1024 * 1024);
    log_producer_config_set_packet_log_count(config, 4096);
    log_producer_config_set_packet_timeout(config, 3000);
    log_producer_config_set_max_buffer_limit(config, 64 * 1024 * 1024);
    log_producer_config_set_destroy_sender_wait_sec(config, 0);
    log_producer *producer = create_log_producer(config, on_log_send_done);
    if (!producer) {
        ZIZ_LOGE("create log producer by config fail");
        return 1;
    }
    log_producer_client *client = get_log_producer_client(producer, nullptr);
    if (!client) {
        ZIZ_LOGE("create log producer client by config fail");
        destroy_log_producer(producer);
        return 1;
    }
    m_producer = producer;
    m_client = client;
    m_bInited = 1;
    ZIZ_LOGI("ZizAliLogMgr::Init store:%s", m_logStore.c_str());
    return 0;
}

void ZizAliLogMgr::Destroy()
{
    Common::RecLock lock(this);
    if (!m_bInited)
        return;
    log_producer *producer = m_producer;
    m_producer = nullptr;
    m_client = nullptr;
    m_bInited = 0;
    {
        std::lock_guard<std::mutex> g(g_pendingMu);
        g_pending.insert(producer);
    }
    const uint32_t task = m_zZizAliSlsTaskId.load();
    if (task != ZIZ_ALILOG_TASK_NONE &&
        Zos_ModPerform(task, Ziz_Proc(Ziz_AliLogDestory), "%p", static_cast<void *>(producer)) == 0)
        return;
    // Without the task (not started, or its queue full) a thread of its own takes the destruction,
    // so that the caller still never waits for the sender.
    std::thread([producer] { Ziz_AliLogDestory(producer); }).detach();
}

void ZizAliLogMgr::ReFresh(const char *store)
{
    Common::RecLock lock(this);
    if (m_bInited)
        return;
    m_endpoint = aliText(Msp_GetAlilogEndpoint());
    m_project = aliText(Msp_GetAlilogProject());
    m_logStore = aliText(store);
    m_accessId = aliText(Msp_GetAlilogAccessId());
    m_accessKey = aliText(Msp_GetAlilogAccessKey());
    m_topic = aliText(Msp_GetAlilogTopic());
    m_source = aliText(Msp_GetAlilogSource());
}

int ZizAliLogMgr::stsUpload(const Common::StrStrMap &contents)
{
    Common::RecLock lock(this);
    if (!m_bInited)
        return 1;
    ZIZ_LOGI("ZizAliLogMgr::stsUpload store:%s %zu.", m_logStore.c_str(), contents.size());
    const size_t n = contents.size();
    std::vector<std::string> texts;
    texts.reserve(2 * n);
    for (const auto &[k, v] : contents) {
        int kl = 0, vl = 0;
        const char *kp = k.c_str(kl);
        texts.emplace_back(kp, static_cast<size_t>(kl));
        const char *vp = v.c_str(vl);
        texts.emplace_back(vp, static_cast<size_t>(vl));
    }
    std::vector<char *> keys(n), values(n);
    std::vector<size_t> keyLens(n), valueLens(n);
    for (size_t i = 0; i < n; ++i) {
        keys[i] = texts[2 * i].data();
        keyLens[i] = texts[2 * i].size();
        values[i] = texts[2 * i + 1].data();
        valueLens[i] = texts[2 * i + 1].size();
    }
    const int r = log_producer_client_add_log_with_len(m_client, static_cast<int32_t>(n), keys.data(), keyLens.data(),
                                                       values.data(), valueLens.data());
    if (r != LOG_PRODUCER_OK) {
        ZIZ_LOGE("ali add normal frame error %d \n", r);
        return 1;
    }
    return 0;
}

bool ZizAliLogMgr::initialised()
{
    Common::RecLock lock(this);
    return m_bInited != 0;
}

Common::String ZizAliLogMgr::store()
{
    Common::RecLock lock(this);
    return m_logStore;
}

log_producer *ZizAliLogMgr::producer()
{
    Common::RecLock lock(this);
    return m_producer;
}

void on_log_send_done(const char *config_name, int result, size_t log_bytes, size_t compressed_bytes, const char *,
                      const char *)
{
    g_sentCount.fetch_add(1);
    if (result == LOG_PRODUCER_OK)
        ZIZ_LOGI("send success, config : %s, result : %d, log bytes : %d, compressed bytes : %d", config_name, result,
                 static_cast<int>(log_bytes), static_cast<int>(compressed_bytes));
    else
        ZIZ_LOGW("send fail, config : %s, result : %d, log bytes : %d, compressed bytes : %d", config_name, result,
                 static_cast<int>(log_bytes), static_cast<int>(compressed_bytes));
}

void Ziz_AliLogDestory(void *producer)
{
    auto *p = static_cast<log_producer *>(producer);
    {
        std::lock_guard<std::mutex> g(g_pendingMu);
        if (g_pending.erase(p) == 0)
            return; // the task's end took it
    }
    destroy_log_producer(p);
}

} // namespace Pirol

extern "C" {

uint32_t Ziz_AliLogModStart(void)
{
    {
        std::lock_guard<std::mutex> g(g_taskMu);
        // The OS layer's end takes the task with it; a later start makes it again.
        if (!taskRuns(m_zZizAliSlsTaskId.load())) {
            uint32_t id = ZIZ_ALILOG_TASK_NONE;
            if (Zos_ModTaskStart(ZIZ_ALILOG_TASK_NAME, 4, 10, 0, 1, nullptr, Ziz_AliLogTaskGone, Ziz_AliLogTaskEntry,
                                 &id) != 0) {
                ZIZ_LOGE("StsInit start task.");
                return 1;
            }
            m_zZizAliSlsTaskId = id;
        }
    }
    Pirol::ZizAliLogMgr::LocateUlmaConf()->Init();
    Pirol::ZizAliLogMgr::LocateUlmaCall()->Init();
    Rsd_EnbRegNtfnCb(ZIZ_ALILOG_NTFN_PROV_OK, Ziz_AlilogOnProvisionOk);
    return 0;
}

uint32_t Ziz_AliLogModStop(void)
{
    Pirol::ZizAliLogMgr::LocateUlmaConf()->Destroy();
    Pirol::ZizAliLogMgr::LocateUlmaCall()->Destroy();
    Rsd_EnbUnRegNtfnCb(ZIZ_ALILOG_NTFN_PROV_OK, Ziz_AlilogOnProvisionOk);
    return 0;
}

void Ziz_AlilogOnProvisionOk(const char *, unsigned long, struct tagZJSON *)
{
    Pirol::ZizAliLogMgr *conf = Pirol::ZizAliLogMgr::LocateUlmaConf();
    conf->Destroy();
    conf->ReFresh(Msp_GetAlilogUlmaConfStore());
    conf->Init();
    Pirol::ZizAliLogMgr *call = Pirol::ZizAliLogMgr::LocateUlmaCall();
    call->Destroy();
    call->ReFresh(Msp_GetAlilogUlmaCallStore());
    call->Init();
}

uint32_t Ziz_AliLogTaskId(void) { return m_zZizAliSlsTaskId.load(); }
uint32_t Ziz_AliLogSentCount(void) { return g_sentCount.load(); }

} // extern "C"
