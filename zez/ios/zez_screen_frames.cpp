/*
 * Packs NV12 pictures, posts the screen error event, and reads and writes the packet heads of the
 * screen link. Both parsers take the same path: members() turns the JSON into a map of texts,
 * number() turns a missing or malformed value into -1, and range checks then pick the HeadResult.
 * The size is judged first, because a reader needs it to skip a payload whose other values are
 * bad.
 */
#include "zez/ios/zez_screen_frames.h"

#include "platform/notify/notification_center.h"
#include "zez/ios/zez_api.h"

#include <json-c/json.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

namespace zez::ios {

using wexo::platform::ScreenPixelBuffer;

void packNV12(const ScreenPixelBuffer &pb, uint8_t *dst)
{
    const size_t w = size_t(pb.width), h = size_t(pb.height);
    const uint8_t *y = pb.planes[0], *uv = pb.planes[1];
    if (pb.bytesPerRow[0] == w && pb.bytesPerRow[1] == w) {
        if (uv == y + w * h) {
            memcpy(dst, y, w * h * 3 / 2);
        } else {
            memcpy(dst, y, w * h);
            memcpy(dst + w * h, uv, w * h / 2);
        }
        return;
    }
    // Leaves out the padding at the row ends. Chroma rows are also w bytes long: w / 2 pairs of
    // two bytes.
    for (size_t r = 0; r < h; r++)
        memcpy(dst + r * w, y + r * pb.bytesPerRow[0], w);
    for (size_t r = 0; r < h / 2; r++)
        memcpy(dst + w * h + r * w, uv + r * pb.bytesPerRow[1], w);
}

void postScreenError(const std::string &detail)
{
    json_object *inner = json_object_new_object();
    json_object_object_add(inner, "type", json_object_new_string(ZezVideoScreen));
    json_object_object_add(inner, "detail", json_object_new_string(detail.c_str()));
    json_object *outer = json_object_new_object();
    json_object_object_add(outer, ZezVideoError,
                           json_object_new_string(json_object_to_json_string_ext(inner, JSON_C_TO_STRING_PLAIN)));
    // The text belongs to outer, so it is copied before the put. inner went into outer only as a
    // string and needs its own put.
    std::string info = json_object_to_json_string_ext(outer, JSON_C_TO_STRING_PLAIN);
    json_object_put(outer);
    json_object_put(inner);
    wexo::platform::NotificationCenter::defaultCenter().postOnMainQueue(ZezVideoErrorOccurred, info);
}

namespace screenlink {

namespace {

// The head's members as texts; false when it is not a flat JSON object of
// strings or integers. Numbers the extension would never send are kept as
// their text, so the bounds below reject them.
bool members(const char *data, size_t len, std::map<std::string, std::string> &out)
{
    if (len < 2 || len > kMaxHead || data[len - 2] != '\r' || data[len - 1] != '\n')
        return false;
    // Depth 2 covers the object and its plain values; a nested container fails in the parse or at
    // the type check below.
    json_tokener *tok = json_tokener_new_ex(2);
    if (!tok)
        return false;
    json_object *obj = json_tokener_parse_ex(tok, data, static_cast<int>(len - 2));
    // Other text after the closing brace, as in {} x, leaves the parse end short of len - 2, and
    // the head is refused.
    const bool whole = json_tokener_get_error(tok) == json_tokener_success &&
                       json_tokener_get_parse_end(tok) == len - 2;
    json_tokener_free(tok);
    bool ok = whole && obj && json_object_is_type(obj, json_type_object);
    if (ok) {
        json_object_object_foreach(obj, key, val)
        {
            if (json_object_is_type(val, json_type_string) || json_object_is_type(val, json_type_int))
                out[key] = json_object_get_string(val);
            else
                ok = false;
        }
    }
    json_object_put(obj);
    return ok;
}

// A member of decimal digits (at most 12), else -1.
long long number(const std::map<std::string, std::string> &m, const char *key)
{
    auto it = m.find(key);
    // Twelve digits fit a long long, so strtoll cannot overflow. A sign fails the digit test: "-5"
    // gives -1, just like a missing key.
    if (it == m.end() || it->second.empty() || it->second.size() > 12)
        return -1;
    for (char c : it->second)
        if (c < '0' || c > '9')
            return -1;
    return strtoll(it->second.c_str(), nullptr, 10);
}

std::string text(const std::map<std::string, std::string> &m, const char *key)
{
    auto it = m.find(key);
    return it == m.end() ? std::string() : it->second;
}

} // namespace

HeadResult parseVideoHead(const char *data, size_t len, VideoHead &out)
{
    std::map<std::string, std::string> m;
    if (!members(data, len, m))
        return HeadResult::NotJson;
    out.size = number(m, "size");
    out.width = number(m, "width");
    out.height = number(m, "height");
    out.orient = number(m, "orient");
    out.token = text(m, "token");
    // A head that is an empty object ends here as Oversize, since its size is -1.
    if (out.size < 0 || out.size > kMaxVideoPayload)
        return HeadResult::Oversize;
    const bool sides = out.width >= 2 && out.width <= kMaxSide && out.height >= 2 && out.height <= kMaxSide &&
                       out.width % 2 == 0 && out.height % 2 == 0;
    const bool orient = out.orient == 0 || out.orient == 90 || out.orient == 180 || out.orient == 270;
    // The product is reached only when both sides are in range. 1280 x 720 needs 1382400 bytes; a
    // size of 1382401 gives Invalid, and the reader can still skip that many.
    if (!sides || !orient || out.size != out.width * out.height * 3 / 2)
        return HeadResult::Invalid;
    return HeadResult::Ok;
}

HeadResult parseAudioHead(const char *data, size_t len, AudioHead &out)
{
    std::map<std::string, std::string> m;
    if (!members(data, len, m))
        return HeadResult::NotJson;
    out.size = number(m, "size");
    out.sampleRate = number(m, "sampleRate");
    out.channels = number(m, "channels");
    out.token = text(m, "token");
    if (out.size < 0 || out.size > kMaxAudioPayload)
        return HeadResult::Oversize;
    // Samples are two bytes on one channel: at 16000 Hz a size of 32000 passes and 32002 gives
    // Invalid.
    if (out.size == 0 || out.sampleRate < kMinRate || out.sampleRate > kMaxRate || out.channels != 1 || out.size % 2 != 0 ||
        out.size > 2 * out.sampleRate)
        return HeadResult::Invalid;
    return HeadResult::Ok;
}

// Numbers are written as quoted digits, which number() reads back. The CR LF is not added here,
// and members() refuses a head without it.
std::string videoHeadText(int size, int width, int height, int orient, const std::string &token)
{
    return "{\n  \"size\" : \"" + std::to_string(size) + "\",\n  \"width\" : \"" + std::to_string(width) +
           "\",\n  \"height\" : \"" + std::to_string(height) + "\",\n  \"orient\" : \"" + std::to_string(orient) +
           "\",\n  \"token\" : \"" + token + "\"\n}";
}

std::string audioHeadText(int size, int sampleRate, const std::string &token)
{
    return "{\n  \"size\" : \"" + std::to_string(size) + "\",\n  \"sampleRate\" : \"" + std::to_string(sampleRate) +
           "\",\n  \"channels\" : \"1\",\n  \"token\" : \"" + token + "\"\n}";
}

// An empty token matches nothing, so two heads that both lack a token do not compare as equal.
bool sameToken(const std::string &a, const std::string &b)
{
    if (a.size() != b.size() || a.empty())
        return false;
    // Collects the differing bits of all positions; the loop has no early exit.
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); i++)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace screenlink
} // namespace zez::ios
