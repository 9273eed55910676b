#include "public_api/ziz_engine.h"

#include "public_api/ziz_cli_api.h"

#include <algorithm>

namespace wexo::api {

namespace {

template <typename T> void addOnce(std::vector<T *> &list, T *item)
{
    if (item && std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(item);
}

template <typename T> void removeFrom(std::vector<T *> &list, T *item)
{
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

} // namespace

ZizEngine::ZizEngine() = default;

ZizEngine &ZizEngine::shared()
{
    static ZizEngine *engine = new ZizEngine();
    return *engine;
}

int ZizEngine::genCookie() { return ++cookie_; }

void ZizEngine::addCallback(ZizEngineCallback *callback)
{
    std::lock_guard<std::mutex> lock(mu_);
    addOnce(callbacks_, callback);
}

void ZizEngine::removeCallback(ZizEngineCallback *callback)
{
    std::lock_guard<std::mutex> lock(mu_);
    removeFrom(callbacks_, callback);
}

void ZizEngine::addInitCallback(ZizEngineInitCallback *callback)
{
    std::lock_guard<std::mutex> lock(mu_);
    addOnce(initCallbacks_, callback);
}

void ZizEngine::removeInitCallback(ZizEngineInitCallback *callback)
{
    std::lock_guard<std::mutex> lock(mu_);
    removeFrom(initCallbacks_, callback);
}

std::string ZizEngine::userIdToUserUri(const std::string &userId)
{
    const char *uri = zizCliApi().Ziz_UserFormUri(3, userId.c_str());
    return uri ? std::string(uri) : userId;
}

std::string ZizEngine::userUriToUserId(const std::string &userUri)
{
    const char *id = zizCliApi().Ziz_UserGetId(userUri.c_str());
    return id ? std::string(id) : userUri;
}

WexoText ZizEngine::appkey() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return appkey_;
}

} // namespace wexo::api
