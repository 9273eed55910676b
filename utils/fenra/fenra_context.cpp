// The actor handle's C functions: argument checks, then the actor.
#include "utils/fenra/fenra_actor.h"

#include <cstring>
#include <new>

extern "C" {

fenra_t *fenra_context(void *user, const char *name, const char *endpoint, const char *path, int threads,
                       fenra_callback_t on_stream, fenra_callback_t on_datagram, fenra_callback_t on_bus)
{
    if (!endpoint || !*endpoint || !path || path[0] != '/')
        return nullptr;
    if (name && (!*name || std::strlen(name) > fenra::kMaxName))
        return nullptr;
    if (threads < 1 || threads > fenra::kMaxReceiveThreads)
        return nullptr;
    if (std::strncmp(endpoint, "ipc://", 6) != 0) {
        fenra::NetAddress scratch;
        if (!scratch.resolve(endpoint))
            return nullptr;
    }
    void *context = fenra::alloc_ctx(endpoint, threads / 10 + 1);
    if (!context)
        return nullptr;
    auto *actor = new (std::nothrow) fenra::Actor(user, name, threads, on_stream, on_datagram, on_bus);
    if (!actor) {
        fenra::release_ctx(context);
        return nullptr;
    }
    actor->context = context;
    if (!actor->start(endpoint, path)) {
        delete actor;
        fenra::release_ctx(context);
        return nullptr;
    }
    return actor;
}

void fenra_delete(fenra_t *handle)
{
    if (!handle)
        return;
    auto *actor = static_cast<fenra::Actor *>(handle);
    actor->stop();
    void *context = actor->context;
    delete actor;
    fenra::release_ctx(context);
}

int fenra_sendTCP(fenra_t *actor, const char *peer, const void *data, int length)
{
    if (!actor || !data || length <= 0)
        return -2;
    if (!actor->usable())
        return -1;
    return actor->route(true, peer, data, uint32_t(length));
}

int fenra_sendUDP(fenra_t *actor, const char *peer, const void *data, int length)
{
    if (!actor || !peer || !data || length <= 0)
        return -2;
    if (!actor->usable())
        return -1;
    return actor->route(false, peer, data, uint32_t(length));
}

} // extern "C"
