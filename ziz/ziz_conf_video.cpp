// Video requests and capture selection: the core's operations (ziz/ziz_conf_core.h) and the
// per-conference functions that check or convert their arguments first (ziz/ziz_conf_impl.h).
#include <string.h>
#include <sys/stat.h>

#include <vector>

#include "client/plon.h"
#include "util/zjson.h"
#include "ziz/ziz_conf_impl.h"
#include "ziz/ziz_conf_lookup.h"
#include "ziz/ziz_conf_media.h"
#include "zos/zos_mem.h"

namespace Pirol {

namespace {

#define VID_LOGE(id, ...) Zos_LogNameStr(ZIZ_LOG_NAME, ZOS_LOG_LEVEL_ERROR, id, __VA_ARGS__)
#define VID_LOGI(id, ...) Zos_LogNameStr(ZIZ_LOG_NAME, ZOS_LOG_LEVEL_INFO, id, __VA_ARGS__)

// The most capture names a layout takes.
constexpr size_t kLayoutMax = 15;

const char *vidOr(const char *s) { return s ? s : ""; }

bool vidIsFile(const std::string &name)
{
    struct stat st{};
    return !name.empty() && stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

uint32_t ZizConf::RequestVideo(const char *uri, uint32_t size, uint32_t rate, const char *tag, int record)
{
    (void)tag;
    const std::string u = vidOr(uri), room = roomId();
    const ZizConfId relay = relayConfId.load();
    if (relay != ZIZ_CONF_ID_NONE && u != room) {
        ZizConfPtr r = ZizConfMgr::Locate().FindConf(relay);
        if (!r) {
            VID_LOGE(_id, "ConfRequestVideo conf <%u> invalid relay <%u>.", _id, relay);
            return 1;
        }
        return r->RequestVideo(uri, size, rate, tag, 1);
    }
    if (parm(kZizConfVideoKey) != "1") {
        VID_LOGE(_id, "RequestVideo not video conference.");
        return 1;
    }
    if (size > 1024) {
        VID_LOGE(_id, "RequestVideo invalid ps:%u", size);
        return 1;
    }
    if (record && u != room) {
        std::lock_guard<std::mutex> g(_mu);
        if (size == 0)
            _videoSubs.erase(u);
        else
            _videoSubs[u] = {size, rate};
    }
    if (size == 0)
        return Plon_UnsubscribeVideo(room.c_str(), u.c_str()) < 0 ? 1u : 0u;
    const int32_t level = size <= 256 ? 0 : size <= 512 ? 1 : size <= 768 ? 2 : 3;
    const int32_t fps = static_cast<int32_t>(rate / 2 > 14 ? 14 : rate / 2);
    return Plon_SubscribeVideo(room.c_str(), u.c_str(), level, fps) < 0 ? 1u : 0u;
}

int32_t ZizConf::RequestVideoX(const char *uri, uint32_t height, uint32_t width)
{
    const std::string u = vidOr(uri);
    {
        std::lock_guard<std::mutex> g(_mu);
        _videoSubs[u] = {height, width};
    }
    tvm_t media = nullptr;
    void *locked = Plon_LockRoom(roomId().c_str(), &media);
    if (!locked)
        return 1;
    const int32_t r = media ? Ziz_ConfMediaOps().subscribeVideo2(media, u.c_str(), static_cast<int>(width),
                                                                 static_cast<int>(height))
                            : 1;
    Plon_UnlockRoom(locked);
    return r;
}

std::map<std::string, std::pair<uint32_t, uint32_t>> ZizConf::videoSubs() const
{
    std::lock_guard<std::mutex> g(_mu);
    return _videoSubs;
}

std::set<std::string> ZizConf::captures() const
{
    std::lock_guard<std::mutex> g(_mu);
    return _captures;
}

uint32_t ZizConf::SetCaptureLayout(uint32_t pattern, const char *const *names)
{
    if (pattern != 0 && pattern != 2 && pattern != 3 && pattern != 4) {
        VID_LOGE(_id, "SetCaptureLayout invalid pattern %u.", pattern);
        return 1;
    }
    const std::string room = roomId();
    if (room.empty()) {
        VID_LOGE(_id, "SetCaptureLayout no room.");
        return 1;
    }
    std::set<std::string> old;
    {
        std::lock_guard<std::mutex> g(_mu);
        old.swap(_captures);
    }
    for (const std::string &n : old)
        Plon_SetVideoCapture(room.c_str(), n.c_str(), -1);
    const int32_t mode = Plon_SetVideoMergeMode(room.c_str(), static_cast<int32_t>(pattern));
    if (mode < 0) {
        VID_LOGE(_id, "SetCaptureLayout set mode %d.", mode);
        return 1;
    }
    // Each name's place in the merged picture: 0 alone, 1 a tile, 2 the main one, 3 the second.
    std::vector<std::pair<std::string, int32_t>> pick;
    for (size_t i = 0; names && names[i]; ++i) {
        const int32_t kind = pattern == 0   ? (i == 0 ? 0 : -1)
                             : pattern == 2 ? 1
                             : pattern == 3 ? (i == 0 ? 2 : 1)
                                            : (i == 0 ? 2 : i == 1 ? 3 : -1);
        if (kind >= 0)
            pick.emplace_back(names[i], kind);
    }
    for (const auto &[name, kind] : pick) {
        if (Plon_SetVideoCapture(room.c_str(), name.c_str(), kind) < 0) {
            VID_LOGE(_id, "SetCaptureLayout select <%s> failed.", name.c_str());
            return 1;
        }
        std::lock_guard<std::mutex> g(_mu);
        _captures.insert(name);
    }
    return 0;
}

uint32_t ZizConf::CloseCapture(const char *name)
{
    const std::string n = vidOr(name), room = roomId();
    std::set<std::string> close;
    {
        std::lock_guard<std::mutex> g(_mu);
        if (n.empty()) {
            close.swap(_captures);
        } else {
            if (!_captures.erase(n))
                return 1;
            close.insert(n);
        }
    }
    uint32_t r = 0;
    for (const std::string &c : close)
        if ((vidIsFile(c) ? Plon_CloseFile(c.c_str()) : Plon_SetVideoCapture(room.c_str(), c.c_str(), -1)) < 0)
            r = 1;
    return r;
}

uint32_t ZizConf::SetScreen(const char *uri, const std::string &parms)
{
    RecordEvent(parms.empty() ? 6 : 1019);
    if (parms.empty())
        Plon_SetRoomScreen(roomId().c_str(), vidOr(uri));
    else
        Plon_SetRoomScreen2(roomId().c_str(), vidOr(uri), parms.c_str());
    return 0;
}

bool ZizConf::ParseScreenParms(std::string &out, const char *json)
{
    out.clear();
    if (!json || !*json)
        return true;
    tagZJSON *in = Zjson_Parse(nullptr, json, static_cast<uint32_t>(strlen(json)));
    if (Zjson_ValueGetType(in) != ZJSON_OBJECT) {
        Zjson_Delete(in);
        ZIZ_LOGE("ParseScreenParms invalid <%s>.", json);
        return false;
    }
    tagZJSON *o = Zjson_CreateObject();
    bool ok = o != nullptr;
    static const char *const kKeys[3][2] = {{"ZizConfScreenVideoSizeKey", "PlonVideoSize"},
                                            {"ZizConfScreenVideoBitrateKey", "PlonVideoBitrate"},
                                            {"ZizConfScreenVideoFramerateKey", "PlonVideoFramerate"}};
    for (const auto &k : kKeys) {
        tagZJSON *v = Zjson_ObjectGet(in, k[0]);
        int64_t n = 0;
        if (!ok || Zjson_ValueGetType(v) != ZJSON_NUMBER || Zjson_ValueGetNumberX(v, &n) != 0)
            continue;
        tagZJSON *num = Zjson_CreateNumberX(n);
        if (!num || Zjson_ObjectAdd(o, k[1], num) != 0) {
            Zjson_Delete(num);
            ok = false;
        }
    }
    Zjson_Delete(in);
    char *text = ok ? Zjson_PrintSysStr(o, ZJSON_PRINT_COMPACT) : nullptr;
    Zjson_Delete(o);
    if (!text)
        return false;
    out = text;
    Zos_SysStrFree(text);
    return true;
}

} // namespace Pirol

using Pirol::ZizConf;

extern "C" {

int Ziz_ConfImplRequestVideo(ZizConfId id, const char *uri, unsigned int ps, unsigned int fr, const char *tag)
{
    if (ps > 1024) {
        VID_LOGE(id, "ConfRequestVideo invalid ps %u.", ps);
        return 1;
    }
    if (fr == 0 || fr > 30) {
        VID_LOGE(id, "ConfRequestVideo invalid fs %u.", fr);
        return 1;
    }
    VID_LOGI(id, "ConfRequestVideo conf<%u> <%s> ps:%u fr:%u.", id, uri ? uri : "", ps, fr);
    ZIZ_CONF_FIND(c, id, "ConfRequestVideo invalid <%u>.", 1);
    return static_cast<int>(c->RequestVideo(uri, ps, fr, tag, c->relayViewer.load() ? 0 : 1));
}

int Ziz_ConfImplRequestVideoX(ZizConfId id, const char *uri, unsigned int height, unsigned int width)
{
    VID_LOGI(id, "ConfImplRequestVideoX conf<%u> <%s> h:%u w:%u.", id, uri ? uri : "", height, width);
    ZIZ_CONF_FIND(c, id, "ConfImplRequestVideoX invalid <%u>.", 1);
    return c->RequestVideoX(uri, height, width);
}

int Ziz_ConfImplSetVideoCapture(ZizConfId id, const char *name)
{
    ZIZ_CONF_FIND(c, id, "ConfSetVideoCapture invalid <%u>.", 1);
    VID_LOGI(id, "ConfSetVideoCapture %s.", name ? name : "");
    const char *list[] = {name, nullptr};
    return static_cast<int>(c->SetCaptureLayout(0, list));
}

int Ziz_ConfImplCloseVideoCapture(ZizConfId id, const char *name)
{
    ZIZ_CONF_FIND(c, id, "ConfCloseVideoCapture invalid <%u>.", 1);
    const char *n = name ? name : "";
    VID_LOGI(id, "ConfCloseVideoCapture %s.", n);
    return static_cast<int>(c->CloseCapture(n));
}

int Ziz_ConfImplSetVideoCaptureLayout(ZizConfId id, unsigned int pattern, const char *names)
{
    ZIZ_CONF_FIND(c, id, "ConfSetVideoCaptureLayout invalid <%u>.", 1);
    const char *text = names ? names : "";
    tagZJSON *a = Zjson_Parse(nullptr, text, static_cast<uint32_t>(strlen(text)));
    if (Zjson_ValueGetType(a) != ZJSON_ARRAY) {
        Zjson_Delete(a);
        VID_LOGE(id, "ConfSetVideoCaptureLayout pamtc config.");
        return 1;
    }
    std::vector<const char *> list;
    for (uint32_t i = 0, n = Zjson_ArraySize(a); i < n && list.size() < Pirol::kLayoutMax; ++i) {
        if (Zjson_ValueGetType(Zjson_ArrayGet(a, i)) != ZJSON_STRING) {
            VID_LOGE(id, "ConfSetVideoCaptureLayout invalid config.");
            Zjson_Delete(a);
            return 1;
        }
        const char *s = Zjson_ArrayGetString(a, i);
        list.push_back(s ? s : "");
    }
    list.push_back(nullptr);
    VID_LOGI(id, "ConfSetVideoCaptureLayout %u %s.", pattern, text);
    const int r = static_cast<int>(c->SetCaptureLayout(pattern, list.data()));
    Zjson_Delete(a);
    return r;
}

int Ziz_ConfImplSetScreen(ZizConfId id, const char *uri, const char *parms)
{
    ZIZ_CONF_FIND(c, id, "ConfSetScreen invalid <%u>.", 1);
    std::string converted;
    if (!ZizConf::ParseScreenParms(converted, parms)) {
        VID_LOGE(id, "ConfSetScreen screen param <%u>.", id);
        return 1;
    }
    return static_cast<int>(c->SetScreen(uri, converted));
}

} // extern "C"
