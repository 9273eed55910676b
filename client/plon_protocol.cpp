/*
 * Writes the JSON requests for joining, leaving, kicking, chatting and changing actors or the
 * room, reads the replies into room and actor records, and writes the event texts for the
 * application. Incoming texts are unescaped when stored and escaped once when written, so the
 * records hold plain text; attribute values copied straight from a parsed tree keep their escapes
 * instead. Optional settings use negative, zero or empty values for "not set" and are then left
 * out of the request. The functions work on their arguments and keep no state between calls. The
 * last part replaces passwords and keys in such texts with stars.
 */
#include "client/plon_protocol.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utils/plon/json_text.h"

namespace protocol {

using plon::json_o;

namespace {

// Decimal text to integer as atoi reads it, without its overflow.
int32_t toInt(const std::string &text)
{
    // strtoll stops at the first character that is not a digit and stays within its own range on
    // overflow. "12x" gives 12, "abc" gives 0, and "3000000000" is held at 2147483647 by the test
    // below.
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// key == word, with the word's length known where it is written.
template <size_t N>
bool is(const std::string &key, const char (&word)[N])
{
    // N counts the literal's closing NUL, so the word has N - 1 characters. Comparing the sizes
    // first keeps memcmp within the key.
    return key.size() == N - 1 && std::memcmp(key.data(), word, N - 1) == 0;
}

void appendInt(std::string &out, int32_t v)
{
    // The longest value, -2147483648, takes 11 characters. to_chars writes no NUL, so the end
    // comes from r.ptr.
    char buf[12];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// For plain text only: text that is already escaped would be escaped twice. Such values go through
// quotedSource.
void quoted(std::string &out, const std::string &text)
{
    out += '"';
    plon::appendJsonText(text, out);
    out += '"';
}

// A scalar taken from a tree: strings keep their escapes, so they go in as
// they are; a bare token is escaped.
void quotedSource(std::string &out, const json_o &value)
{
    out += '"';
    // The value must be a scalar, since str() is dereferenced without a check; wireAttributes
    // makes sure of that before it calls its writer.
    if (value.type == plon::kJsonString)
        out += *value.str();
    else
        plon::appendJsonText(*value.str(), out);
    out += '"';
}

// Takes an array that ends with a null pointer. A null or empty array writes nothing, so the
// member is missing rather than an empty list. The text starts with a comma and must therefore
// follow another member: "a" and "b" give ,"actorId":["a","b"].
void idList(std::string &out, const char *const *ids)
{
    if (!ids || !ids[0])
        return;
    out += ",\"actorId\":[";
    for (int i = 0; ids[i]; ++i) {
        if (i)
            out += ',';
        quoted(out, ids[i]);
    }
    out += ']';
}

// Switches go over the wire as the strings "t" and "f", quotes included, and not as JSON booleans.
const char *flag(bool b) { return b ? "\"t\"" : "\"f\""; }

// A missing or non-scalar value gives an empty text, so the caller cannot tell it from an empty
// string.
std::string plainText(const json_o &value)
{
    const std::string *s = scalarText(value);
    return s ? plon::readJsonText(*s) : std::string();
}

// Calls fn(key, value, text) for each scalar member; false when not an object.
template <class Fn>
bool forEachScalar(const json_o &value, Fn fn)
{
    const plon::json_members *m = value.members();
    if (!m)
        return false;
    // Nested objects have no scalar text and are passed over without making the result false.
    for (const auto &[key, v] : *m)
        if (const std::string *s = v.str())
            fn(key, v, *s);
    return true;
}

std::string floatText(float f)
{
    char buf[32];
    // %g keeps six significant digits, so an aspect of 1.7777778 is sent as 1.77778.
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(f));
    return buf;
}

} // namespace

// Null marks a value that is not a scalar; callers use it to skip such members.
const std::string *scalarText(const json_o &value) { return value.str(); }

// Empties the four texts only. The mode, the heart values and the media keys keep what they had.
void RoomInfo::clear()
{
    title.clear();
    password.clear();
    screen.clear();
    data.clear();
}

// A partial update: members that are absent keep their old values, and unknown ones are ignored.
// The mode is not among the keys read here, so parseJoinReply takes it separately. Returns false,
// with nothing changed, when the value is not an object.
bool RoomInfo::update(const json_o &value)
{
    return forEachScalar(value, [this](const std::string &key, const json_o &, const std::string &s) {
        if (key == "title")
            title = plon::readJsonText(s);
        else if (key == "psswrd")
            password = plon::readJsonText(s);
        else if (key == "screen")
            screen = plon::readJsonText(s);
        else if (key == "dat")
            data = plon::readJsonText(s);
        else if (key == "hto")
            heartTimeout = toInt(s);
        else if (key == "hnf")
            heartInterval = toInt(s);
    });
}

bool ActorInfo::update(const json_o &value)
{
    const bool object = forEachScalar(value, [this](const std::string &key, const json_o &, const std::string &s) {
        if (key == "nick")
            nick = plon::readJsonText(s);
        else if (key == "role")
            role = static_cast<uint32_t>(toInt(s));
        else if (key == "idx")
            index = toInt(s);
        else if (key == "state")
            state = static_cast<uint32_t>(toInt(s));
    });
    // Counts every object received, even one that changes no field. Actors filled by
    // parseJoinReply do not pass here, so their count stays as it was.
    if (object)
        ++updateCount;
    return object;
}

MediaSRTPKeys::MediaSRTPKeys()
{
    for (std::string *k : {&audio, &video, &screen})
        for (int i = 0; i < 30; ++i)
            *k += static_cast<char>('a' + std::rand() % 26);
}

// An empty key means "not given" and leaves the present key in place, so keys can be replaced one
// at a time.
void MediaSRTPKeys::setKeys(const SRTPKeys &keys)
{
    if (!keys.audio.empty())
        audio = keys.audio;
    if (!keys.video.empty())
        video = keys.video;
    if (!keys.screen.empty())
        screen = keys.screen;
}

// Gives the keys out twice: copied into the argument and as a JSON object with the same member
// names that parseJoinReply reads under "srtp".
std::string MediaSRTPKeys::getKeys(SRTPKeys &keys) const
{
    keys.audio = audio;
    keys.video = video;
    keys.screen = screen;
    std::string out = "{\"aud\":";
    quoted(out, audio);
    out += ",\"vid\":";
    quoted(out, video);
    out += ",\"scr\":";
    quoted(out, screen);
    out += '}';
    return out;
}

// Builds the request for both joining and creating. A plain join sends only the room's password,
// the actor and the media version; the room's title, heart values and mode and all media settings
// go out only when the room is created.
std::string requestJoin(const std::string &actorId, bool create, const RoomInfo &room, const ActorInfo &actor,
                        const MediaProfileInfo &media)
{
    std::string out = "{\"req\":\"join\",\"ver\":2,\"room\":{";
    if (create) {
        out += "\"title\":";
        quoted(out, room.title);
        out += ",\"psswrd\":";
        quoted(out, room.password);
        out += ",\"hto\":" + std::to_string(room.heartTimeout) + ",\"hnf\":" + std::to_string(room.heartInterval) +
               ",\"mode\":" + std::to_string(room.mode);
    } else {
        out += "\"psswrd\":";
        quoted(out, room.password);
    }
    out += "},\"actor\":{";
    // The actor id is the member name here, not a value, so the actor object has exactly one
    // member, named after the user.
    quoted(out, actorId);
    out += ":{\"nick\":";
    quoted(out, actor.nick);
    out += ",\"role\":" + std::to_string(actor.role) + ",\"state\":" + std::to_string(actor.state) + ",\"sdkver\":";
    quoted(out, actor.sdkVersion);
    out += "}},\"media\":{\"mdver\":";
    quoted(out, media.mediaVersion);
    if (create) {
        // Writes the number without quotes: a bit rate of 500 becomes ,"vidbr":500. The optional
        // members each bring their own leading comma, which works because "mdver" always comes
        // first.
        auto bare = [&](const char *key, int32_t v, bool when) {
            if (when)
                out += std::string(",\"") + key + "\":" + std::to_string(v);
        };
        // Same guard as bare, but the number goes out as a string: a key interval of 5 becomes
        // ,"keyinterval":"5". Swapping the two helpers would change the type on the wire.
        auto number = [&](const char *key, int32_t v, bool when) {
            if (when)
                out += std::string(",\"") + key + "\":\"" + std::to_string(v) + "\"";
        };
        auto text = [&](const char *key, const std::string &v) {
            if (!v.empty()) {
                out += std::string(",\"") + key + "\":";
                quoted(out, v);
            }
        };
        // The condition shows which values mean "not set". Where 0 is a real choice, as for the
        // grade or the SRTP mode, only negatives are left out; for the bit rate, frame rate, actor
        // limit and key interval 0 is left out as well.
        bare("vidqg", media.videoQualityGrade, media.videoQualityGrade >= 0);
        bare("vidbr", media.videoBitrate, media.videoBitrate > 0);
        bare("vidfr", media.videoFramerate, media.videoFramerate > 0);
        bare("vidpt", media.preferTemporal, media.preferTemporal >= 0);
        bare("dsub", media.defaultSub, media.defaultSub >= 0);
        bare("maxmem", media.maxActors, media.maxActors > 0);
        bare("maxsnd", media.maxSenders, media.maxSenders >= 0);
        if (media.videoAspect > 0)
            out += ",\"vidaspw\":" + floatText(media.videoAspect);
        text("room", media.roomText);
        bare("srtp", media.srtpMode, media.srtpMode >= 0);
        text("svcpam", media.svcParam);
        number("stmmbr", media.startTmmbr, media.startTmmbr >= 0);
        text("pvcdc", media.videoCodec);
        number("tlays", media.temporalLayers, media.temporalLayers >= 0);
        number("keyinterval", media.keyInterval, media.keyInterval > 0);
        text("acdc", media.audioCodec);
    }
    out += "}}";
    return out;
}

std::string requestLeave() { return "{\"req\":\"leave\"}"; }

std::string heartBeat() { return "{\"req\":\"heart\"}"; }

std::string requestKickout(bool inverse, const char *const *actorIds)
{
    std::string out = std::string("{\"req\":\"kick\",\"inverse\":") + flag(inverse);
    idList(out, actorIds);
    out += '}';
    return out;
}

// The text is given plain and escaped here once. Without ids the "actorId" member is left out and
// only the inverse flag describes the receivers.
std::string requestChat(bool inverse, const char *const *actorIds, const std::string &text)
{
    std::string out = std::string("{\"req\":\"chat\",\"inverse\":") + flag(inverse) + ",\"text\":";
    quoted(out, text);
    idList(out, actorIds);
    out += '}';
    return out;
}

namespace {

// One attribute name as the application writes it, with the short name that the request uses for
// it.
struct WireKey {
    const char *app;
    const char *wire;
};

// The scalar members of an attribute object that the table knows, in key
// order, each as "<wire key>":<value as write gives it>, separated by commas.
template <size_t N, class Write>
void wireAttributes(std::string &out, const json_o &attributes, const WireKey (&table)[N], Write write)
{
    const plon::json_members *m = attributes.members();
    if (!m)
        return;
    bool first = true;
    for (const auto &[key, v] : *m) {
        const std::string *s = scalarText(v);
        if (!s)
            continue;
        // Stays null for a name that is not in the table, and the attribute is then dropped
        // without an error.
        const char *wire = nullptr;
        for (const WireKey &k : table)
            if (key == k.app)
                wire = k.wire;
        if (!wire)
            continue;
        // The comma depends on what has been written, not on the position in the object, so a
        // skipped first member leaves no stray comma behind.
        if (!first)
            out += ',';
        first = false;
        out += std::string("\"") + wire + "\":";
        // Only the value is left to the writer. It may add a whole further member after it, as
        // requestSetRoom does.
        write(key, v, *s);
    }
}

} // namespace

// Translates the application's attributes and adds the receivers. {"PlonActorRoles":"3"} becomes
// "attr":{"role":3}, while the nick is copied with its escapes from the parsed tree.
std::string requestSetActors(bool inverse, const char *const *actorIds, const json_o &attributes)
{
    static const WireKey kActorKeys[] = {
        {"PlonActorNick", "nick"},       {"PlonActorRoles", "role"},         {"PlonActorRolesMask", "rolemsk"},
        {"PlonActorStates", "state"},    {"PlonActorStatesMask", "statmsk"},
    };
    std::string out = std::string("{\"req\":\"actor\",\"inverse\":") + flag(inverse) + ",\"attr\":{";
    wireAttributes(out, attributes, kActorKeys, [&](const std::string &key, const json_o &v, const std::string &s) {
        if (key == "PlonActorNick")
            quotedSource(out, v);
        else   // bit sets go out as numbers whatever the caller wrote
            out += std::to_string(static_cast<uint32_t>(toInt(s)));
    });
    out += '}';
    idList(out, actorIds);
    out += '}';
    return out;
}

std::string requestSetRoom(const json_o &attributes, const std::string &screenParam)
{
    static const WireKey kRoomKeys[] = {
        {"PlonRoomTitle", "title"}, {"PlonRoomPassword", "psswrd"}, {"PlonRoomScreen", "screen"},
        {"PlonRoomData", "dat"},    {"PlonRoomRecord", "record"},
    };
    std::string out = "{\"req\":\"room\",\"room\":{";
    wireAttributes(out, attributes, kRoomKeys, [&](const std::string &key, const json_o &v, const std::string &) {
        quotedSource(out, v);
        // The parameter goes along only when the screen attribute itself is set. It is inserted as
        // it is, so it must already be a complete JSON value.
        if (key == "PlonRoomScreen" && !screenParam.empty())
            out += ",\"scrprm\":" + screenParam;
    });
    out += "}}";
    return out;
}

// A missing "rep", one that is not a scalar and an unknown word all give kEventNone.
int32_t parseReplyEvent(const json_o &reply)
{
    const std::string *rep = scalarText(reply["rep"]);
    if (!rep)
        return kEventNone;
    if (*rep == "join")
        return kEventJoin;
    if (*rep == "leave")
        return kEventLeave;
    if (*rep == "kick")
        return kEventKick;
    if (*rep == "actor")
        return kEventActor;
    if (*rep == "chat")
        return kEventChat;
    if (*rep == "room")
        return kEventRoom;
    return kEventNone;
}

// Returns null on success, otherwise a fixed text naming the part that is missing. The parts are
// read in order into the caller's records, so after a failure whatever came before it is already
// stored there.
const char *parseJoinReply(const json_o &reply, RoomInfo &room, ActorMap &actors)
{
    const json_o &r = reply["room"];
    if (!r.members())
        return "no room info";
    for (const auto &[key, v] : *r.members()) {
        const std::string *s = scalarText(v);
        if (!s)
            continue;
        // The mode is the one room member that RoomInfo::update does not read; the call after the
        // loop takes the rest.
        if (key == "mode")
            room.mode = static_cast<uint32_t>(toInt(*s));
    }
    room.update(r);

    const json_o &a = reply["actor"];
    if (!a.members())
        return "no actor info";
    for (const auto &[id, v] : *a.members()) {
        // One actor that is not an object fails the whole reply; the actors before it have already
        // been added.
        if (!v.members())
            return "invalid actor info";
        // The tree's names come in order: each new actor goes in at the end without a search.
        ActorInfo &actor = actors.try_emplace(actors.end(), id)->second;
        for (const auto &[key, f] : *v.members()) {
            const std::string *s = scalarText(f);
            if (!s)
                continue;
            // The nick is accepted as any scalar, the other members only as bare numbers: "role":3
            // is taken, while "role":"3" is skipped and the role stays as it was.
            if (is(key, "nick"))
                actor.nick = plon::readJsonText(*s);
            else if (f.type != plon::kJsonPrimitive)
                continue;   // numbers count only when written bare
            else if (is(key, "role"))
                actor.role = static_cast<uint32_t>(toInt(*s));
            else if (is(key, "state"))
                actor.state = static_cast<uint32_t>(toInt(*s));
            else if (is(key, "idx"))
                actor.index = toInt(*s);
        }
    }

    const json_o &k = reply["srtp"];
    // Only the object itself is required. A single key missing from it ends up as an empty text.
    if (!k.members())
        return "no srtp info";
    room.audioKey = plainText(k["aud"]);
    room.videoKey = plainText(k["vid"]);
    room.screenKey = plainText(k["scr"]);
    return nullptr;
}

// Takes over only what the profile contains, so the values the caller has put into the arguments
// act as defaults. Unknown names and nested objects are ignored.
void parseJoinMediaProfInfo(const json_o &profile, MediaProfileInfo &media, uint32_t &role, int32_t &heartTimeout,
                            int32_t &heartInterval)
{
    const plon::json_members *m = profile.members();
    if (!m)
        return;
    struct IntKey {
        const char *key;
        int32_t MediaProfileInfo::*field;
    };
    // A new integer setting needs only a line here, plus its place in requestJoin if it is to be
    // sent. Names handled before the tables, such as PlonActorRoles, do not belong to the media
    // record.
    static const IntKey ints[] = {
        {"PlonVideoQualityGrade", &MediaProfileInfo::videoQualityGrade},
        {"PlonVideoBitrate", &MediaProfileInfo::videoBitrate},
        {"PlonVideoFramerate", &MediaProfileInfo::videoFramerate},
        {"PlonVideoPreferTemporal", &MediaProfileInfo::preferTemporal},
        {"PlonVideoDefaultSub", &MediaProfileInfo::defaultSub},
        {"PlonVideoKeyInterval", &MediaProfileInfo::keyInterval},
        {"PlonSrtpMode", &MediaProfileInfo::srtpMode},
        {"PlonMaxActor", &MediaProfileInfo::maxActors},
        {"PlonMaxSender", &MediaProfileInfo::maxSenders},
        {"PlonStartTmmbr", &MediaProfileInfo::startTmmbr},
        {"PlonVideoTemporalLayers", &MediaProfileInfo::temporalLayers},
    };
    struct TextKey {
        const char *key;
        std::string MediaProfileInfo::*field;
    };
    static const TextKey texts[] = {
        {"PlonSrtpKey", &MediaProfileInfo::srtpKey},       {"PlonVideoSVCParam", &MediaProfileInfo::svcParam},
        {"PlonRoomId", &MediaProfileInfo::roomText},       {"PlonVideoCodec", &MediaProfileInfo::videoCodec},
        {"PlonAudioCodec", &MediaProfileInfo::audioCodec},
    };
    for (const auto &[key, v] : *m) {
        const std::string *s = scalarText(v);
        if (!s)
            continue;
        if (key == "PlonActorRoles") {
            role = static_cast<uint32_t>(toInt(*s));
            continue;
        }
        if (key == "PlonHeartTimeout") {
            heartTimeout = toInt(*s);
            continue;
        }
        if (key == "PlonHeartNotify") {
            heartInterval = toInt(*s);
            continue;
        }
        if (key == "PlonVideoAspect") {
            // Text that is not a number reads as 0, which requestJoin treats as no aspect given.
            media.videoAspect = static_cast<float>(std::strtod(s->c_str(), nullptr));
            continue;
        }
        for (const IntKey &k : ints)
            if (key == k.key)
                media.*k.field = toInt(*s);
        // Stored unescaped, because requestJoin escapes the texts it sends when it writes them.
        for (const TextKey &k : texts)
            if (key == k.key)
                media.*k.field = json_o::unescape(*s);
    }
}

// Appends a bare member, "PlonRoom":{...}, without braces around it, so the result is not a JSON
// text by itself. notifyJoin adds the braces, and notifySuccess accepts either form.
void notifyRoom(const RoomInfo &room, std::string &out)
{
    out += "\"PlonRoom\":{\"PlonRoomMode\":" + std::to_string(room.mode) + ",\"PlonRoomTitle\":";
    quoted(out, room.title);
    out += ",\"PlonRoomPassword\":";
    quoted(out, room.password);
    out += ",\"PlonRoomScreen\":";
    quoted(out, room.screen);
    out += ",\"PlonRoomData\":";
    quoted(out, room.data);
    out += '}';
}

std::string notifyRoom(const RoomInfo &room)
{
    std::string out;
    notifyRoom(room, out);
    return out;
}

// Unlike notifyRoom, this appends a complete object, which serves as the value after an actor's
// id.
void notifyActor(const ActorInfo &actor, std::string &out)
{
    out += "{\"PlonActorNick\":";
    quoted(out, actor.nick);
    out += ",\"PlonActorRoles\":" + std::to_string(actor.role) + ",\"PlonActorStates\":" +
           std::to_string(actor.state) + "}";
}

std::string notifyActor(const ActorInfo &actor)
{
    std::string out;
    notifyActor(actor, out);
    return out;
}

std::string notifySuccess(int32_t event, const std::string &roomId, const std::string &text)
{
    std::string out;
    out.reserve(32 + roomId.size() + text.size());
    out += "{\"PlonEvent\":";
    appendInt(out, event);
    out += ",\"PlonRoomId\":";
    quoted(out, roomId);
    if (!text.empty()) {
        out += ',';
        // The members of text are merged into the event object: {"a":1} loses its outer braces and
        // adds ,"a":1, while a bare member such as the one from notifyRoom is added whole. Text
        // must therefore be valid JSON members already; nothing is escaped here.
        if (text.size() >= 2 && text.front() == '{' && text.back() == '}')
            out.append(text, 1, text.size() - 2);
        else
            out += text;
    }
    out += '}';
    return out;
}

// The event itself is always 1; the action that failed goes into PlonErrorEvt. The number is
// written twice, as a number and inside the code text: 30002 gives "PlonErrorNumber":30002 and
// "PlonErrorCode":"30002B06.".
std::string notifyError(const std::string &roomId, int32_t event, int32_t code, int32_t number,
                        const std::string &reason)
{
    std::string out;
    out.reserve(160 + roomId.size() + reason.size());
    out += "{\"PlonEvent\":1,\"PlonRoomId\":";
    quoted(out, roomId);
    out += ",\"PlonErrorEvt\":";
    appendInt(out, event);
    out += ",\"PlonError\":";
    appendInt(out, code);
    out += ",\"PlonErrorNumber\":";
    appendInt(out, number);
    out += ",\"PlonErrorCode\":\"";
    appendInt(out, number);
    out += "B06.\",\"PlonReason\":";
    quoted(out, reason);
    out += '}';
    return out;
}

// Describes the whole room at once: its data, then the actors in the map's order, each under its
// id, then the video grade.
std::string notifyJoin(const RoomInfo &room, const ActorMap &actors, int32_t grade, const std::string &sizeDetail)
{
    std::string out = "{";
    notifyRoom(room, out);
    out += ",\"PlonActor\":{";
    bool first = true;
    for (const auto &[id, actor] : actors) {
        if (!first)
            out += ',';
        first = false;
        quoted(out, id);
        out += ':';
        notifyActor(actor, out);
    }
    out += "},\"PlonVideoQualityGrade\":" + std::to_string(grade) + ",\"PlonVideoSizeDetail\":";
    // Written as a string, so a detail that is itself JSON arrives escaped and needs a second
    // parse.
    quoted(out, sizeDetail);
    out += '}';
    return out;
}

namespace {

// The secret whose key starts at in[at], if any: the length of its key text
// and whether its value is an object.
bool secretAt(std::string_view in, size_t at, size_t &keyLength, bool &object)
{
    // The patterns are compact, without spaces, as the functions above write them. Each includes
    // the opening quote of the value, so the key length leads straight to its first character: 10
    // for "psswrd":". A new secret member has to be added here to be hidden.
    static constexpr std::string_view kStrings[] = {"\"psswrd\":\"", "\"PlonRoomPassword\":\"",
                                                    "\"PlonSrtpKey\":\""};
    static constexpr std::string_view kObject = "\"srtp\":{";
    const std::string_view rest = in.substr(at);
    for (std::string_view k : kStrings)
        if (rest.starts_with(k)) {
            keyLength = k.size(), object = false;
            return true;
        }
    if (rest.starts_with(kObject)) {
        keyLength = kObject.size(), object = true;
        return true;
    }
    return false;
}

// Where the value that starts at in[from] ends: its closing quote, or the
// brace that closes an object.
size_t valueEnd(std::string_view in, size_t from, bool object)
{
    bool inString = false;
    size_t end = from;
    while (end < in.size()) {
        const char c = in[end];
        if (c == '\\') {
            // Steps over the escaped character too, so \" does not end the value. This can go past
            // the end of a cut-off text, which the return below limits to its size.
            end += 2;
            continue;
        }
        if (!object && c == '"')
            break;
        // Inside an object, quotes only switch between string and structure, so a brace within a
        // key does not end it. The first closing brace outside a string does, which fits the flat
        // object that getKeys writes.
        if (object && c == '"')
            inString = !inString;
        else if (object && !inString && c == '}')
            break;
        ++end;
    }
    return end < in.size() ? end : in.size();
}

} // namespace

bool hasSecrets(std::string_view in)
{
    size_t keyLength;
    bool object;
    // An empty value does not count as a secret, in line with hideSecrets, which puts no stars
    // there.
    for (size_t at = in.find('"'); at != std::string_view::npos; at = in.find('"', at + 1))
        if (secretAt(in, at, keyLength, object) && valueEnd(in, at + keyLength, object) > at + keyLength)
            return true;
    return false;
}

// Copies the text and puts three stars in place of each secret, whatever its length. In
// {"psswrd":"abc"} the key is found at 1, the value runs from 11 to 14, and the result is
// {"psswrd":"***"}. The srtp object is replaced as a whole between its braces.
std::string hideSecrets(std::string_view in)
{
    std::string out;
    size_t from = 0;
    size_t keyLength;
    bool object;
    for (size_t at = in.find('"'); at != std::string_view::npos; at = in.find('"', at + 1)) {
        if (!secretAt(in, at, keyLength, object))
            continue;
        const size_t start = at + keyLength;
        const size_t end = valueEnd(in, start, object);
        // Copies everything since the last secret, including the key and the opening quote or
        // brace.
        out.append(in.substr(from, start - from));
        if (end > start)
            out += "***";
        // The closing quote or brace is not skipped but goes out with the next piece or with the
        // rest after the loop.
        from = end;
        at = end;   // the closing quote or brace: the search goes on after it
        if (at >= in.size())
            break;
    }
    if (from < in.size())
        out.append(in.substr(from));
    return out;
}

} // namespace protocol
