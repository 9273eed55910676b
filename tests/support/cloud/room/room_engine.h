// The room service's engine for the room client's tests: rooms with their
// actors, SRTP keys and media object, answering join (both forms), leave,
// heart, kick, actor and room requests and taking chats as the service
// does, and fanning the messages out to the room's connected members (those
// that joined by request). Requests for a room it lacks get the empty reply.
// A relay attached to a room (its "host:port") goes into the join reply's
// media object. Scripted members and focus changes give the messages the
// service would push.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "utils/plon/plon_json.h"

namespace wexo::test {

class RoomEngine {
public:
    struct Reply {
        std::string roomId;
        std::string text;   // empty: the empty reply (length 0)
        std::string to = std::string();   // the member it goes to; empty: the requester
    };

    // Answers one request for roomId (null: the room being created) from the
    // member from (empty: the room's first connected member, or the joiner).
    std::vector<Reply> handle(const char *roomId, const std::string &request, const std::string &from = "");
    // As handle, with the member as the actor of every request, a join's too, whatever ids the
    // request names: the room service's view of a member that a session identifies.
    std::vector<Reply> handleAs(const char *roomId, const std::string &request, const std::string &member);
    // A room with no actors yet, as the service's configuration opens one (a join needs no title).
    void open(const std::string &roomId, const std::string &title, const std::string &password = std::string());

    // A scripted member joins (as addActor) or leaves with a reason word; a
    // focus change with its render members; each as the messages to the
    // connected members.
    std::vector<Reply> scriptJoin(const std::string &roomId, const std::string &actorId, const std::string &nick,
                                  int role, int state);
    std::vector<Reply> scriptLeave(const std::string &roomId, const std::string &actorId, const std::string &reason);
    std::vector<Reply> scriptFocus(const std::string &roomId, const std::map<std::string, std::string> &render);
    // A message to every connected member, as it stands.
    std::vector<Reply> push(const std::string &roomId, const std::string &message);
    // Chats the engine took, as "<from>><to,...>:<text>".
    std::vector<std::string> chats(const std::string &roomId);
    std::string screen(const std::string &roomId);

    // The next request of the room fails with this reason word.
    void failNext(const std::string &roomId, const std::string &reason);
    // The actor may not join the room again ("kick").
    void ban(const std::string &roomId, const std::string &actorId);
    void attachRelay(const std::string &roomId, const std::string &hostPort);
    // Adds an actor to a room as another client's join would.
    void addActor(const std::string &roomId, const std::string &actorId, const std::string &nick, int role,
                  int state);
    // Whether the rooms forward every member's media, as the cloud's open rooms do: a join's
    // video-hidden and audio-muted bits (1, 2) are cleared, so the join reply and the join
    // message carry the forwarded state. Off: a join's state is kept as sent.
    void setForwarding(bool on);
    // Forgets every room (a restarted service).
    void restart();
    bool hasRoom(const std::string &roomId);
    std::vector<std::string> actors(const std::string &roomId);
    int heartbeats(const std::string &roomId);

private:
    std::vector<Reply> run(const char *roomId, const std::string &request, const std::string &from, bool asFrom);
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
        int hto = 0, hnf = 0;   // heartbeat values of the record; 0: not in the join reply
        std::string screen;
        std::vector<std::string> connected;
        std::vector<std::string> chats;
    };
    std::string joinReply(const RoomState &room) const;
    std::string actorObject(const Actor &a) const;
    // message to each connected member (but except).
    std::vector<Reply> fanOut(const std::string &roomId, const RoomState &room, const std::string &message,
                              const std::string &except = "") const;
    // The ids a request's "actorId" and "inverse" name.
    std::vector<std::string> targets(const RoomState &room, const plon::json_o &request) const;

    std::mutex mu_;
    std::map<std::string, RoomState> rooms_;
    int created_ = 0;
    bool forwarding_ = false;
};

} // namespace wexo::test
