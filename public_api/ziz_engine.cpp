/*
 * Runs the client runtime for the whole process through one shared object. initialize() sets paths
 * and log options, calls Ziz_CliInit and then login(), which opens, configures and starts the
 * client. Notifications come back through one C function into dealNotify(), which reacts first and
 * then passes the event, rewritten in one case, to the callbacks. The time-outs and the forced
 * logout send notifications of their own down the same path, so callbacks see one stream. mu_
 * guards the lists, timer ids, app key and clock, and is released before hooks and callbacks run.
 */
#include "public_api/ziz_engine.h"

#include "platform/appinfo/app_state.h"
#include "platform/mainqueue/main_queue.h"
#include "platform/notify/notification_center.h"
#include "public_api/wexo_cli_notify.h"
#include "public_api/wexo_client_block.h"
#include "public_api/wexo_constants.h"
#include "public_api/wexo_json.h"
#include "public_api/wexo_utils.h"
#include "public_api/ziz_cli_api.h"
#include "util/zjson.h"


#include <algorithm>

namespace wexo::api {

namespace {

constexpr const char *kTag = "ZizEngine";
constexpr const char *kLogModule = "WexoSDK";
// dealNotify() matches these two names on incoming events, and the time-outs and the forced logout
// send them too, so both uses must keep one spelling.
constexpr const char *kLoginDidFail = "ZizCliServerLoginDidFailNotification";
constexpr const char *kDidLogout = "ZizCliServerDidLogoutNotification";
constexpr const char *kStatusCodeKey = "ZizCliStatusCodeKey";
constexpr int kStatusLogout = 0xE100;       // 57600
// A failed login with this code leaves the client started in dealNotify(); other codes stop it.
constexpr int kStatusNoAccount = 0xE104;    // 57604
constexpr int kStatusLoginTimeout = 0xE105; // 57605

// Search and insert share one lock, so two threads adding the same item cannot both find it
// missing and list it twice.
template <typename T> void addOnce(std::mutex &mu, std::vector<T *> &list, T *item)
{
    std::lock_guard<std::mutex> lock(mu);
    if (item && std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(item);
}

// An item that is not listed changes nothing. dealNotify() and login() call from copies, so an
// item removed during such a round can still be called and must live until the round ends.
template <typename T> void removeFrom(std::mutex &mu, std::vector<T *> &list, T *item)
{
    std::lock_guard<std::mutex> lock(mu);
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

const char *orEmpty(const char *text) { return text ? text : ""; }

std::string statusInfo(int code)
{
    JsonObj obj(Zjson_CreateObject());
    Zjson_ObjectAdd(obj.get(), kStatusCodeKey, Zjson_CreateNumberX(code));
    return WexoJson::objToJson(obj.get());
}

// The C signature carries no object, hence the way through shared(). Null texts become "" because
// a std::string must not be built from a null pointer.
int zizCliCbNotify(const char *name, unsigned long cookie, const char *info)
{
    ZizEngine::shared().dealNotify(orEmpty(name), cookie, orEmpty(info));
    return 0;
}

// WexoLog's way into the client log.
class LogBridge : public WexoLogBridge {
public:
    void log(const WexoLogParam &param) override { ZizEngine::shared().log(param); }
    WexoResult uploadLog(const std::string &memo) override { return ZizEngine::shared().uploadLog(memo); }
};

} // namespace

ZizEngine::ZizEngine() : logBridge_(std::make_shared<LogBridge>()) {}

ZizEngine &ZizEngine::shared()
{
    // The object has no delete, so a notification or a posted task that arrives while the process
    // exits still finds it alive.
    static ZizEngine *engine = new ZizEngine();
    return *engine;
}

WexoResult ZizEngine::initialize(const WexoInitParam &param)
{
    const ZizCliApi &api = zizCliApi();
    {
        // The lock ends before login(), which takes mu_ again through appkey(); std::mutex is not
        // recursive.
        std::lock_guard<std::mutex> lock(mu_);
        appkey_ = param.appkey;
    }
    const std::string profiles = param.sdkInfoDir + "/profiles";
    api.Ziz_CliCfgSetLogDir(param.sdkLogDir.c_str());
    api.Ziz_CliCfgSetAppVer(param.appVer.c_str());
    api.Ziz_CliCfgSetLogLevel(static_cast<unsigned>(param.sdkLogLevel));
    api.Ziz_CliloadPemslLib(param.PemslLibPath.c_str());
    api.Ziz_CliCfgSetProvisionUnreadable(param.isEncrypt);
    api.Ziz_CliCfgSetMmeLogFileUnreadable(param.isEncrypt);
    api.Ziz_CliCfgSetLogConfusionEnable(param.isEncrypt);
    // Set before the bridge is installed, because log() refuses lines while inited_ is false and
    // the error line below would be lost to the client log.
    inited_ = true;
    WexoLog::setBridge(logBridge_);
    if (api.Ziz_CliInit(profiles.c_str(), nullptr) != 0) {
        WexoLog::error(kTag, "SDK initialized failed");
        return WexoResult::init(false);
    }
    WexoLog::console("initialize : %s", param.serverAddress.c_str());
    // The result is not passed on: initialize() reports success once Ziz_CliInit succeeded,
    // whatever became of opening the account.
    login(param.serverAddress);
    // The names bring their own slash: sdkInfoDir "/a" gives "/a/profiles/mme.ini".
    for (const char *file : {"/provisions.xml", "/mme.ini", "/mdm.ini"})
        WexoUtils::ignoreBackup(profiles + file);
    api.Ziz_CliCbSetNotify(zizCliCbNotify);
    observeApp();
    return WexoResult::init(true);
}

// Account values are written after Ziz_CliOpen and applied and saved before Ziz_CliStart. The
// result has succ false and error 0 on both returns; what counts is the cookie, and the outcome of
// the login comes later through dealNotify(). No login timer is armed here; startLoginTimer() does
// that.
WexoResult ZizEngine::login(const std::string &serverAddress)
{
    const ZizCliApi &api = zizCliApi();
    const int cookie = genCookie();
    // device points into devId, so devId has to stay in scope for all the calls below. Without a
    // device id they get null, not "".
    const WexoText devId = getDeviceId();
    const char *device = devId ? devId->c_str() : nullptr;
    if (api.Ziz_CliOpen(device) != 0) {
        WexoLog::error(kTag, "account open failed");
        return WexoResult::initCookieError(false, cookie, 0);
    }
    const WexoText key = appkey();
    api.Ziz_UeDbSetUserName(device);
    api.Ziz_UeDbSetIdType(3);
    api.Ziz_UeDbSetNetwork(serverAddress.c_str());
    api.Ziz_UeDbSetAppKey(key ? key->c_str() : nullptr);
    api.Ziz_CliApplyDevId(device);
    api.Ziz_UeDbSetVersion(kWexoSdkVersion);
    api.Ziz_UeDbSetPlatForm(kWexoPlatform);
    api.Ziz_UeDbSetChannelEnable(0);
    WexoLog::info(kTag, "Ziz_UeDbSetChannelEnable %d", arcChannel_ ? 1 : 0);
    WexoLog::info(kTag, "Ziz_UeDbGetChannelEnable %d", api.Ziz_UeDbGetChannelEnable());
    api.Ziz_CliDbApplyAll();
    api.Ziz_ProfSaveProvision();
    api.Ziz_CliDbSetHttpProxy("");
    api.Ziz_CliDbSetForceLogin(1);
    api.Ziz_CliDbSetTlsOnly(0);
    api.Ziz_CliDbSetTrustCert(kWexoTrustCertName, kWexoTrustCert);
    // The hooks are called from a copy and without mu_, so a hook may add or remove hooks without
    // a deadlock. Both loops use the same copy, so a hook that saw beforeCliStart also gets
    // afterCliStart.
    std::vector<ZizEngineInitCallback *> hooks;
    {
        std::lock_guard<std::mutex> lock(mu_);
        hooks = initCallbacks_;
    }
    const bool sts = api.Ziz_CliDbGetStsEnableInner() != 0;
    for (auto *hook : hooks)
        hook->beforeCliStart(sts);
    api.Ziz_CliStart();
    for (auto *hook : hooks)
        hook->afterCliStart();
    api.Ziz_CliSetDevInfo("DeviceInfo.TERMINAL_SW_VERSION", orEmpty(api.Mdm_GetOsName()));
    api.Ziz_CliSetDevInfo("DeviceInfo.TERMINAL_MODEL", orEmpty(api.Mdm_GetModel()));
    api.Ziz_CliSetDevInfo("DeviceInfo.TERMINAL_VENDOR", "Apple");
    api.Ziz_CliSetDevInfo("DeviceInfo.CLIENT_VERSION", orEmpty(api.Ziz_GetPirolVersion()));
    api.Ziz_CliSetDevInfo("DeviceInfo.LANG", WexoUtils::getPreferredLanguage().c_str());
    api.Ziz_CliApplySessId("");
    return WexoResult::initCookieError(false, cookie, 0);
}

// Stops the login timer first, so that a pending login time-out does not report a failed login in
// the middle of a logout. When the runtime refuses the logout, forceLogout() reports it instead;
// otherwise the runtime has 60 seconds to answer before logoutTimeout() forces it. Both ways lead
// to the same logout notification.
WexoResult ZizEngine::logout()
{
    const ZizCliApi &api = zizCliApi();
    stopLoginTimer();
    api.Ziz_CliClrPushParm();
    if (api.Ziz_CliLogout() != 0)
        forceLogout();
    else
        startLogoutTimer(60);
    return WexoResult::init(true);
}

void ZizEngine::uninitialize()
{
    // A second call, or one without initialize(), ends here, so the client is not destroyed twice
    // by this method.
    if (!inited_)
        return;
    unobserveApp();
    // A time-out armed for this client must not report into a later one.
    stopLoginTimer();
    stopLogoutTimer();
    zizCliApi().Ziz_CliDestroy();
    inited_ = false;
    WexoLog::setBridge(nullptr);
    // Locked only at the end, because unobserveApp() and both timer stops take mu_ themselves.
    std::lock_guard<std::mutex> lock(mu_);
    appkey_.reset();
}

void ZizEngine::destroy()
{
    // The callback is taken out first, so that the teardown itself no longer reports into
    // dealNotify().
    zizCliApi().Ziz_CliCbSetNotify(nullptr);
    zizCliApi().Ziz_CliDestroy();
}

// The atomic increment returns the new value, so two threads never share a cookie.
int ZizEngine::genCookie() { return ++cookie_; }

WexoText ZizEngine::getDeviceId()
{
    const char *id = zizCliApi().Ziz_CliGetDevId();
    return id ? WexoText(id) : std::nullopt;
}

void ZizEngine::addCallback(ZizEngineCallback *callback) { addOnce(mu_, callbacks_, callback); }
void ZizEngine::removeCallback(ZizEngineCallback *callback) { removeFrom(mu_, callbacks_, callback); }
void ZizEngine::addInitCallback(ZizEngineInitCallback *callback) { addOnce(mu_, initCallbacks_, callback); }
void ZizEngine::removeInitCallback(ZizEngineInitCallback *callback) { removeFrom(mu_, initCallbacks_, callback); }

// Serves both timers: timer names the member that holds the post id, fire the method to run. Say
// post 7 is armed and then replaced by post 8: if 7 had already started, it finds 8 in the member,
// not its own 7, and returns.
void ZizEngine::arm(uint32_t ZizEngine::*timer, int seconds, void (ZizEngine::*fire)())
{
    // Comes before the lock because cancel() takes mu_ itself.
    cancel(timer);
    // Held across postAfter: the task locks mu_ before it compares, so even one that runs at once
    // waits until the id is stored in both places.
    std::lock_guard<std::mutex> lock(mu_);
    // The post carries its own id: a cancelled one that already started does nothing.
    auto id = std::make_shared<uint32_t>(0);
    *id = platform::MainQueue::instance().postAfter(std::chrono::seconds(seconds), [this, timer, fire, id] {
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (this->*timer != *id)
                return;
        }
        (this->*fire)();
    });
    this->*timer = *id;
}

void ZizEngine::cancel(uint32_t ZizEngine::*timer)
{
    uint32_t id;
    {
        std::lock_guard<std::mutex> lock(mu_);
        id = this->*timer;
        // This zero is what disarms a task that has already left the queue: it compares its own id
        // with 0 and returns.
        this->*timer = 0;
    }
    if (id)
        platform::MainQueue::instance().cancel(id);
}

void ZizEngine::startLoginTimer(int seconds) { arm(&ZizEngine::loginTimer_, seconds, &ZizEngine::loginTimeout); }
void ZizEngine::stopLoginTimer() { cancel(&ZizEngine::loginTimer_); }
void ZizEngine::startLogoutTimer(int seconds) { arm(&ZizEngine::logoutTimer_, seconds, &ZizEngine::logoutTimeout); }
void ZizEngine::stopLogoutTimer() { cancel(&ZizEngine::logoutTimer_); }

bool ZizEngine::loginTimerArmed() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return loginTimer_ != 0;
}

bool ZizEngine::logoutTimerArmed() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return logoutTimer_ != 0;
}

// The client is stopped and closed before the failure is reported, so callbacks find it closed. In
// dealNotify() 57605 differs from 57604, so the event takes the path that stops the client, not
// the one that waits for a new account.
void ZizEngine::loginTimeout()
{
    WexoLog::error(kTag, "login timeout");
    zizCliApi().Ziz_CliStop();
    zizCliApi().Ziz_CliClose();
    stopLoginTimer();
    dealNotify(kLoginDidFail, 0, statusInfo(kStatusLoginTimeout));
}

void ZizEngine::logoutTimeout()
{
    WexoLog::error(kTag, "logout timeout");
    // The task from arm() leaves its id in the member; clearing it here makes logoutTimerArmed()
    // false again.
    stopLogoutTimer();
    forceLogout();
}

void ZizEngine::forceLogout()
{
    // Stop, close and report travel in one block, so callbacks hear of the logout only after the
    // close. The report also makes dealNotify() stop the logout timer.
    WexoClientBlock::shared().post(
        [] {
            zizCliApi().Ziz_CliStop();
            zizCliApi().Ziz_CliClose();
            ZizEngine::shared().dealNotify(kDidLogout, 0, statusInfo(kStatusLogout));
        },
        true);
}

void ZizEngine::refreshClient() { zizCliApi().Ziz_CliRefresh(); }

void ZizEngine::setForeground(bool foreground)
{
    foreground_ = foreground;
    dealActive();
}

// Called after each change of foreground or network. A state of 0 or less means not logged in, and
// nothing is done. In the foreground with a network the client is woken and refreshed. In the
// background, or without a network, it is put to sleep, unless a call or media channel exists;
// then it stays as it is.
void ZizEngine::dealActive()
{
    const ZizCliApi &api = zizCliApi();
    const int state = api.Ziz_CliGetState();
    if (state <= 0) {
        WexoLog::info(kTag, "dealActive not logined %d", state);
        return;
    }
    if (foreground_ && hasNet_) {
        WexoLog::info(kTag, "active");
        api.Ziz_CliWakeup(1);
        api.Ziz_CliRefresh();
    } else if (hasCalls || hasMediaChannel) {
        WexoLog::info(kTag, "do not handle active");
    } else {
        WexoLog::info(kTag, "inactive");
        api.Ziz_CliWakeup(0);
    }
}

void ZizEngine::netChange(const WexoNetParam &param)
{
    // Events of other types leave hasNet_ and the client untouched.
    if (param.type != 0)
        return;
    zizCliApi().Ziz_CliNetworkChanged(param.newNetType);
    // Only -2 counts as no network; -1 and 0 still set hasNet_ to true. It must be stored before
    // dealActive() reads it.
    hasNet_ = param.newNetType != -2;
    dealActive();
}

std::string ZizEngine::userIdToUserUri(const std::string &userId)
{
    // The answer is copied into a std::string at once, so callers do not depend on the runtime's
    // buffer.
    const char *uri = zizCliApi().Ziz_UserFormUri(3, userId.c_str());
    return uri ? std::string(uri) : userId;
}

std::string ZizEngine::userUriToUserId(const std::string &userUri)
{
    const char *id = zizCliApi().Ziz_UserGetId(userUri.c_str());
    return id ? std::string(id) : userUri;
}

WexoResult ZizEngine::log(const WexoLogParam &param)
{
    if (!inited_)
        return WexoResult::init(false);
    const ZizCliApi &api = zizCliApi();
    // The text goes in as an argument of "%s", so a percent sign in a message such as "50%d" is
    // not read as a format. An unknown type writes nothing and still answers success.
    switch (param.type) {
    case 0: api.Ziz_AnyLogInfoStr(kLogModule, "%s", param.log.c_str()); break;
    case 1: api.Ziz_AnyLogErrStr(kLogModule, "%s", param.log.c_str()); break;
    case 2: api.Ziz_AnyLogDbgStr(kLogModule, "%s", param.log.c_str()); break;
    default: break;
    }
    return WexoResult::init(true);
}

WexoResult ZizEngine::uploadLog(const WexoText &memo)
{
    const ZizCliApi &api = zizCliApi();
    JsonObj desc(Zjson_CreateObject());
    Zjson_ObjectAdd(desc.get(), "Memo", Zjson_CreateString(memo ? memo->c_str() : ""));
    Zjson_ObjectAdd(desc.get(), "DeviceId", Zjson_CreateString(orEmpty(api.Ziz_CliGetDevId())));
    // "HH": a 12-hour field gave 03:04 and 15:04 one name, so a new archive replaced a pending one.
    const std::string time = WexoUtils::formatDate(wallNow(), "yyyyMMddHHmmss");
    const char *user = api.Ziz_UeDbGetUserName();
    // For user "bob" at 15:04:05 the name starts with "WexoLog-bob-" and ends in "150405.tgz".
    const std::string name = std::string("WexoLog-") + (user ? user : "anonymous") + "-" + time + ".tgz";
    Zjson_ObjectAdd(desc.get(), "ArchiveName", Zjson_CreateString(name.c_str()));
    ZJSON *paths = Zjson_CreateArray();
    Zjson_ArrayAdd(paths, 0, Zjson_CreateString(orEmpty(api.Ziz_CliCfgGetLogDir())));
    Zjson_ObjectAdd(desc.get(), "Paths", paths);
    Zjson_ObjectAdd(desc.get(), "AppInfo", Zjson_CreateString(orEmpty(api.Ziz_CliCfgGetAppVer())));
    const WexoText key = appkey();
    if (key)
        Zjson_ObjectAdd(desc.get(), "AppKey", Zjson_CreateString(key->c_str()));
    // Printed before the key is masked: this text, with the real key, is what gets committed. The
    // changes to desc below serve the log line alone.
    const std::string text = WexoJson::objToJson(desc.get());
    // The app key stays out of the log file that the upload itself carries.
    if (key) {
        // Fetched before the removal, because the removed node has to be deleted separately and
        // could not be found afterwards.
        ZJSON *shown = Zjson_ObjectGet(desc.get(), "AppKey");
        Zjson_ObjectRmv(desc.get(), "AppKey");
        Zjson_Delete(shown);
        Zjson_ObjectAdd(desc.get(), "AppKey", Zjson_CreateString("***"));
    }
    WexoLog::info(kTag, "uploadLog %s", WexoJson::objToJson(desc.get()).c_str());
    return WexoResult::init(api.Ziz_AcvCommitJ(0, text.c_str(), 0) == 0);
}

void ZizEngine::dealNotify(const std::string &name, size_t cookie, const std::string &info)
{
    const ZizCliApi &api = zizCliApi();
    // Copies, because a failed account creation goes out under another name, cookie and info;
    // other events leave as they came.
    std::string outName = name, outInfo = info;
    int outCookie = static_cast<int>(cookie);
    if (name == "ZizCliServerLoginOkNotification") {
        stopLoginTimer();
        api.Ziz_UeGetProperty(static_cast<size_t>(genCookie()), "Basic.NickName");
    } else if (name == kLoginDidFail) {
        stopLoginTimer();
        // An unknown account stays started: its creation and the login again after it
        // (ZizUeCreateOkNotification) need a started client, which Ziz_CliLogin refuses otherwise.
        const WexoCliNotify event = WexoCliNotify::initWithData(name.c_str(), outCookie, info.c_str());
        // Callbacks still receive this failure with 57604, and a login success may follow it once
        // the account is created. An event without loginFail data stops the client like any other
        // failure.
        if (event.loginFail && event.loginFail->statusCode == kStatusNoAccount)
            WexoLog::info(kTag, "automatically create an account");
        else
            api.Ziz_CliStop();
    } else if (name == kDidLogout) {
        stopLogoutTimer();
        api.Ziz_CliStop();
    } else if (name == "ZizCliServerLogoutedNotification") {
        WexoLog::info(kTag, "account is forced to log out!");
        api.Ziz_CliStop();
    } else if (name == "ZizUeCreateOkNotification") {
        WexoLog::info(kTag, "account created successfully, re-login");
        api.Ziz_CliLogin(1, "0.0.0.0");
    } else if (name == "ZizUeCreateDidFailNotification") {
        WexoLog::info(kTag, "account created failed");
        stopLoginTimer();
        // Callbacks then need to know only one kind of failed login: a failed creation reaches
        // them as a login failure with 57604.
        outName = kLoginDidFail;
        outCookie = 0;
        outInfo = statusInfo(kStatusNoAccount);
    }
    std::vector<ZizEngineCallback *> listeners;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Copied so that onNotify runs without mu_; a callback may then remove itself, read the
        // app key or start a timer, all of which lock it.
        listeners = callbacks_;
    }
    for (auto *listener : listeners)
        listener->onNotify(outName, outCookie, outInfo);
}

WexoText ZizEngine::appkey() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return appkey_;
}

void ZizEngine::setWallClockForTesting(std::function<std::chrono::system_clock::time_point()> now)
{
    std::lock_guard<std::mutex> lock(mu_);
    wallClock_ = std::move(now);
}

std::chrono::system_clock::time_point ZizEngine::wallNow() const
{
    std::lock_guard<std::mutex> lock(mu_);
    // The test clock runs with mu_ held, so it must not call methods that lock mu_, such as
    // appkey().
    return wallClock_ ? wallClock_() : std::chrono::system_clock::now();
}

void ZizEngine::observeApp()
{
    auto &center = platform::NotificationCenter::defaultCenter();
    std::vector<uint64_t> ids;
    ids.push_back(center.addObserver(platform::kApplicationDidEnterBackgroundNotification,
                                     [](const platform::Notification &) { ZizEngine::shared().setForeground(false); }));
    ids.push_back(center.addObserver(platform::kApplicationWillEnterForegroundNotification,
                                     [](const platform::Notification &) { ZizEngine::shared().setForeground(true); }));
    ids.push_back(center.addObserver(platform::kApplicationWillTerminateNotification,
                                     [](const platform::Notification &) { zizCliApi().Ziz_CliStop(); }));
    unobserveApp(); // a second initialise replaces the observations
    std::lock_guard<std::mutex> lock(mu_);
    // Stored after unobserveApp(), which empties this same list; the other way round it would
    // remove the observers just added.
    appObservers_ = std::move(ids);
}

void ZizEngine::unobserveApp()
{
    std::vector<uint64_t> ids;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // The swap empties the list under the lock, so of two callers only one gets the ids, and
        // no observer is removed twice.
        ids.swap(appObservers_);
    }
    for (uint64_t id : ids)
        platform::NotificationCenter::defaultCenter().removeObserver(id);
}

} // namespace wexo::api
