// The room service's engine for the room client's tests: rooms with their
// actors, SRTP keys and media object, answering join (both forms), leave
// and heart requests as the service does. Requests for a room it lacks get
// the empty reply. A relay attached to a room (its "host:port") goes into
// the join reply's media object.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace wexo::test {

class RoomEngine {
public:
    struct Reply {
        std::string roomId;
        std::string text;   // empty: the empty reply (length 0)
    };

    // Answers one request for roomId (null: the room being created).
    std::vector<Reply> handle(const char *roomId, const std::string &request);

    // The next request of the room fails with this reason word.
    void failNext(const std::string &roomId, const std::string &reason);
    // The actor may not join the room again ("kick").
    void ban(const std::string &roomId, const std::string &actorId);
    void attachRelay(const std::string &roomId, const std::string &hostPort);
    // Adds an actor to a room as another client's join would.
    void addActor(const std::string &roomId, const std::string &actorId, const std::string &nick, int role,
                  int state);
    // Forgets every room (a restarted service).
    void restart();
    bool hasRoom(const std::string &roomId);
    std::vector<std::string> actors(const std::string &roomId);
    int heartbeats(const std::string &roomId);

private:
    struct Actor {
        std::string nick;
        int role = 0;
        int state = 0;
        int index = 0;
    };
    struct RoomState {
        std::string title, password, data;
        int mode = 0;
        std::map<std::string, Actor> actors;
        std::string keys[3];
        std::string relay;
        std::string failure;
        std::vector<std::string> banned;
        int nextIndex = 1;
        int heartbeats = 0;
    };
    std::string joinReply(const RoomState &room) const;

    std::mutex mu_;
    std::map<std::string, RoomState> rooms_;
    int created_ = 0;
};

} // namespace wexo::test
