// A media session double that loops data back: bytes sent on a stream reach that stream's
// listener, real-time data sent on a channel reaches that channel's listener, each on the
// sender's thread once the double's lock is released. Connect is scripted (refused, or accepted
// with the result the test delivers, or answered at once). Every sent payload is recorded.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "arc/Client/Client/MediaSession.h"

namespace wexo::test {

class MediaSessionLoop : public Client::MediaSession {
public:
    struct Sent {
        char kind; // 's' stream, 'r' real-time
        unsigned char id;
        std::string bytes;
    };
    // What connect does: refuse it, accept it and wait for deliverConnect, or answer at once.
    enum class ConnectMode { Refuse, Wait, AtOnce };

    explicit MediaSessionLoop(const Common::Handle<Client::MediaListener>& listener) : _listener(listener) {}

    void setConnectMode(ConnectMode mode, bool okAtOnce = true)
    {
        std::lock_guard<std::mutex> l(_mu);
        _mode = mode;
        _okAtOnce = okAtOnce;
    }
    // Refuses sends (they answer false) while set.
    void setRefuseSend(bool on)
    {
        std::lock_guard<std::mutex> l(_mu);
        _refuseSend = on;
    }
    // Loops sent data back to the listeners (default) or only records it.
    void setLoop(bool on)
    {
        std::lock_guard<std::mutex> l(_mu);
        _loop = on;
    }
    void deliverConnect(bool ok)
    {
        Common::Handle<Client::MediaListener> l = listener();
        if (l)
            l->onConnectResult(ok, Common::StrSet(), Common::StrStrMap());
    }
    // Data arriving from the far side on a stream or channel.
    void receiveStream(unsigned char id, const std::string& bytes)
    {
        Common::Handle<Client::StreamListener> l;
        {
            std::lock_guard<std::mutex> g(_mu);
            auto it = _streams.find(id);
            if (it != _streams.end())
                l = it->second;
        }
        Common::Stream s(bytes.data(), static_cast<int>(bytes.size()));
        if (l)
            l->onRecvData(id, s);
    }
    void receiveReal(unsigned char id, const std::string& bytes)
    {
        Common::Handle<Client::RealListener> l = real(id);
        Common::Stream s(bytes.data(), static_cast<int>(bytes.size()));
        if (l)
            l->onRecvData(s);
    }
    void resetReal(unsigned char id, int value)
    {
        if (Common::Handle<Client::RealListener> l = real(id))
            l->onStreamReset(value);
    }
    void wantKbps(unsigned char id, int kbps)
    {
        if (Common::Handle<Client::RealListener> l = real(id))
            l->onSendWantKbps(kbps);
    }

    std::vector<Sent> sent()
    {
        std::lock_guard<std::mutex> l(_mu);
        return _sent;
    }
    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> l(_mu);
        return _calls;
    }
    bool closed()
    {
        std::lock_guard<std::mutex> l(_mu);
        return _closed;
    }
    size_t openStreams()
    {
        std::lock_guard<std::mutex> l(_mu);
        return _streams.size();
    }

    // ---------------------------------------------------------------- MediaSession
    void close() override
    {
        std::lock_guard<std::mutex> l(_mu);
        _closed = true;
        _calls.push_back("close");
        _streams.clear();
        _reals.clear();
        _listener = nullptr;
    }
    bool listenLocal() override { return false; }
    bool getLocalAddr(Common::String&, int&) override { return false; }
    bool connect(const Common::String& endpointId, const Common::String& arg, const Common::StrSet&,
                 const Common::StrStrMap&) override
    {
        ConnectMode mode;
        bool ok;
        {
            std::lock_guard<std::mutex> l(_mu);
            _calls.push_back(std::string("connect ") + endpointId.c_str() + " " + arg.c_str());
            mode = _mode;
            ok = _okAtOnce;
        }
        if (mode == ConnectMode::Refuse)
            return false;
        if (mode == ConnectMode::AtOnce)
            deliverConnect(ok);
        return true;
    }
    bool directConnect(const Common::String&, int) override { return false; }
    void stopConnect() override
    {
        std::lock_guard<std::mutex> l(_mu);
        _calls.push_back("stopConnect");
    }
    bool isDirectConnect() override { return false; }
    bool openStream(unsigned char id, const Common::Handle<Client::StreamListener>& listener) override
    {
        std::lock_guard<std::mutex> l(_mu);
        _calls.push_back("openStream " + std::to_string(id));
        _streams[id] = listener;
        return true;
    }
    bool sendStream(unsigned char id, const Common::Stream& data) override
    {
        int n = 0;
        const unsigned char* p = data.getData(n, 0);
        return sendStream(id, p, n);
    }
    bool sendStream(unsigned char id, const unsigned char* data, int len) override
    {
        return loopSend('s', id, data, len, _streams,
                        [&](Client::StreamListener& l, Common::Stream& s) { l.onRecvData(id, s); });
    }
    void closeStream(unsigned char id) override
    {
        std::lock_guard<std::mutex> l(_mu);
        _calls.push_back("closeStream " + std::to_string(id));
        _streams.erase(id);
    }
    bool openFile(unsigned char, long long, const Common::Handle<Client::FileListener>&, bool) override
    {
        return false;
    }
    long long getFileSendOffset(unsigned char) override { return 0; }
    long long getFileRecvOffset(unsigned char) override { return 0; }
    bool isFileDisconnect(unsigned char) override { return true; }
    bool sendFileData(unsigned char, const Common::Stream&) override { return false; }
    bool sendFileData(unsigned char, const unsigned char*, int) override { return false; }
    void closeFile(unsigned char) override {}
    bool openReal(unsigned char id, int baseKbps, int maxKbps, const Common::Handle<Client::RealListener>& listener,
                  bool security) override
    {
        std::lock_guard<std::mutex> l(_mu);
        _calls.push_back("openReal " + std::to_string(id) + " " + std::to_string(baseKbps) + " " +
                         std::to_string(maxKbps) + " " + (security ? "1" : "0"));
        if (_refuseReal)
            return false;
        _reals[id] = listener;
        return true;
    }
    void setRefuseReal(bool on)
    {
        std::lock_guard<std::mutex> l(_mu);
        _refuseReal = on;
    }
    bool sendRealData(unsigned char id, const Common::Stream& data) override
    {
        int n = 0;
        const unsigned char* p = data.getData(n, 0);
        return sendRealData(id, p, n);
    }
    bool sendRealData(unsigned char id, const unsigned char* data, int len) override
    {
        return loopSend('r', id, data, len, _reals, [](Client::RealListener& l, Common::Stream& s) { l.onRecvData(s); });
    }
    // Benchmarks: sends are not kept.
    void setRecord(bool on)
    {
        std::lock_guard<std::mutex> l(_mu);
        _record = on;
    }
    void closeReal(unsigned char id) override
    {
        std::lock_guard<std::mutex> l(_mu);
        _calls.push_back("closeReal " + std::to_string(id));
        _reals.erase(id);
    }
    bool setRealParam(unsigned char id, const Common::String& key, const Common::String& value) override
    {
        std::lock_guard<std::mutex> l(_mu);
        _calls.push_back("setRealParam " + std::to_string(id) + " " + key.c_str() + " " + value.c_str());
        return _reals.count(id) > 0;
    }
    Common::Handle<Common::Connection> createConnection(unsigned char) override
    {
        return Common::Handle<Common::Connection>();
    }
    void setConfig(const Common::String&, const Common::String&) override {}
    bool getConfig(const Common::String&, Common::String&) override { return false; }
    bool getStatistic(const Common::String&, Common::String&) override { return false; }
    Common::String getStatistics() override { return "loop statistics"; }
    Common::String getSenderStatistics(const Common::String&) override { return Common::String(); }

private:
    // Records a send and hands it to the listener of that id, after the lock, when looping.
    template <class L, class Deliver>
    bool loopSend(char kind, unsigned char id, const unsigned char* data, int len,
                  std::map<unsigned char, Common::Handle<L>>& listeners, Deliver deliver)
    {
        Common::Handle<L> back;
        {
            std::lock_guard<std::mutex> l(_mu);
            if (_refuseSend)
                return false;
            if (_record)
                _sent.push_back({kind, id, std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(len))});
            auto it = listeners.find(id);
            if (_loop && it != listeners.end())
                back = it->second;
        }
        if (back) {
            Common::Stream s(data, len);
            deliver(*back.get(), s);
        }
        return true;
    }
    Common::Handle<Client::MediaListener> listener()
    {
        std::lock_guard<std::mutex> l(_mu);
        return _listener;
    }
    Common::Handle<Client::RealListener> real(unsigned char id)
    {
        std::lock_guard<std::mutex> l(_mu);
        auto it = _reals.find(id);
        return it != _reals.end() ? it->second : Common::Handle<Client::RealListener>();
    }

    std::mutex _mu;
    Common::Handle<Client::MediaListener> _listener;
    std::map<unsigned char, Common::Handle<Client::StreamListener>> _streams;
    std::map<unsigned char, Common::Handle<Client::RealListener>> _reals;
    std::vector<Sent> _sent;
    std::vector<std::string> _calls;
    ConnectMode _mode = ConnectMode::Wait;
    bool _okAtOnce = true;
    bool _refuseSend = false;
    bool _refuseReal = false;
    bool _loop = true;
    bool _record = true;
    bool _closed = false;
};

} // namespace wexo::test
