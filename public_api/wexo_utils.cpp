/*
 * Offers helpers for files, app information, dates, base64 text and the audio route. Folder
 * creation goes through createDirIfNeed to a routine that makes missing parents. formatDate cuts
 * its pattern into runs of one letter and formats each from a single broken-down local time, with
 * names from the C library's locale tables. The speaker and headset checks start from the first
 * output that getAudioOutputType reports. Failures come back as false, 0, an empty string or nil.
 */
#include "public_api/wexo_utils.h"

#include "platform/appinfo/app_info.h"
#include "platform/audio/audio_session.h"
#include "platform/datadir/data_dir.h"
#include "public_api/wexo_log.h"
#include "public_api/wexo_text.h"
#include "util/zbase64.h"
#include "util/zrandom.h"

#include <errno.h>
#include <locale.h>
#include <sys/stat.h>
#include <time.h>

#include <cstring>
#include <vector>

namespace wexo::api {

namespace {

const char *const kUtilsTag = "WexoUtils";

// Creates each prefix of the path in turn: "/a/b" makes "/a", then "/a/b". The empty prefix before
// a leading slash is skipped.
bool makeDirs(const std::string &path)
{
    if (path.empty())
        return false;
    std::string sofar;
    size_t i = 0;
    while (i <= path.size()) {
        const size_t slash = path.find('/', i);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        sofar = path.substr(0, end);
        // An existing entry is accepted here, whatever its kind; the stat at the end confirms that
        // the full path is a directory. New directories are open to the owner only.
        if (!sofar.empty() && mkdir(sofar.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
        i = slash + 1;
    }
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Month, day and day-period names of a locale, through the C library's tables.
class Names {
public:
    explicit Names(const std::optional<std::string> &locale)
    {
        if (locale && !locale->empty()) {
            // Systems spell locale names differently, so "zh_CN" is tried as "zh_CN.UTF-8",
            // "zh_CN.utf8" and "zh_CN". If none is installed, the "C" locale supplies English
            // names.
            for (const std::string &name : {*locale + ".UTF-8", *locale + ".utf8", *locale}) {
                loc_ = newlocale(LC_TIME_MASK, name.c_str(), nullptr);
                if (loc_)
                    break;
            }
        }
        if (!loc_)
            loc_ = newlocale(LC_TIME_MASK, "C", nullptr);
    }
    ~Names()
    {
        if (loc_)
            freelocale(loc_);
    }
    // The object owns loc_; a copy would free the same locale twice.
    Names(const Names &) = delete;
    Names &operator=(const Names &) = delete;

    std::string get(const char *fmt, const tm &t) const
    {
        char buf[128];
        // strftime returns 0 when the text is empty or does not fit, and its buffer is then
        // unspecified; building the string from n avoids reading it.
        size_t n = loc_ ? strftime_l(buf, sizeof buf, fmt, &t, loc_) : strftime(buf, sizeof buf, fmt, &t);
        return std::string(buf, n);
    }

private:
    locale_t loc_ = nullptr;
};

// Width is a minimum and excludes the sign: padded(2024, 1) gives "2024" and padded(-5, 2) gives
// "-05".
std::string padded(long v, int width)
{
    std::string s = std::to_string(v < 0 ? -v : v);
    if (int(s.size()) < width)
        s.insert(0, size_t(width - int(s.size())), '0');
    return v < 0 ? "-" + s : s;
}

// The sign is taken off first so that hours and minutes both divide as positive numbers. 19800
// seconds gives "+0530", or "GMT+05:30" with both flags set.
std::string zoneOffset(long seconds, bool colon, bool gmt)
{
    const char sign = seconds < 0 ? '-' : '+';
    const long a = seconds < 0 ? -seconds : seconds;
    std::string s = (gmt ? "GMT" : "") + std::string(1, sign) + padded(a / 3600, 2) + (colon ? ":" : "") +
                    padded(a / 60 % 60, 2);
    return s;
}

// One run of a pattern letter.
std::string field(char letter, int count, const tm &t, long nanos, const Names &names)
{
    const int year = t.tm_year + 1900;
    switch (letter) {
    case 'G': return count <= 3 ? "AD" : "Anno Domini";
    case 'y':
    case 'Y':
    case 'u':
        // Two letters mean the last two digits of the year, 2024 as "24"; any other count is a
        // minimum width.
        if (count == 2)
            return padded(year % 100, 2);
        return padded(year, count);
    case 'M':
    case 'L':
        if (count <= 2)
            return padded(t.tm_mon + 1, count);
        if (count == 3)
            return names.get("%b", t);
        if (count == 4)
            return names.get("%B", t);
        return names.get("%B", t).substr(0, 1);
    case 'd': return padded(t.tm_mday, count);
    case 'D': return padded(t.tm_yday + 1, count);
    case 'E':
        if (count <= 3)
            return names.get("%a", t);
        if (count == 4)
            return names.get("%A", t);
        return names.get("%a", t).substr(0, 1);
    case 'a': return names.get("%p", t);
    // The four hour letters differ in range: h is 1 to 12, H 0 to 23, K 0 to 11, k 1 to 24.
    // Midnight is therefore 12, 0, 0 and 24.
    case 'h': return padded(t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12, count);
    case 'H': return padded(t.tm_hour, count);
    case 'K': return padded(t.tm_hour % 12, count);
    case 'k': return padded(t.tm_hour == 0 ? 24 : t.tm_hour, count);
    case 'm': return padded(t.tm_min, count);
    case 's': return padded(t.tm_sec, count);
    case 'S': {
        // Padding to nine digits first puts tenths at the left, so a prefix is the fraction cut,
        // not rounded. 45000000 ns is "045000000", and SSS prints "045". Counts above nine add
        // zeros.
        std::string frac = padded(nanos, 9);
        if (count <= 9)
            return frac.substr(0, size_t(count));
        return frac + std::string(size_t(count - 9), '0');
    }
    case 'Z':
        // For an offset of one hour, one to three letters print "+0100", four "GMT+01:00" and five
        // or more "+01:00". Only the longest form prints a zero offset as "Z".
        if (count <= 3)
            return zoneOffset(t.tm_gmtoff, false, false);
        if (count == 4)
            return zoneOffset(t.tm_gmtoff, true, true);
        return t.tm_gmtoff == 0 ? "Z" : zoneOffset(t.tm_gmtoff, true, false);
    case 'z': return t.tm_zone ? t.tm_zone : "";
    default: return std::string(size_t(count), letter);
    }
}

// Python's binascii.a2b_base64 without strict mode.
bool decodeBase64(const std::string &text, std::string &out)
{
    // quad is the position within the current group of four characters, left the bits not yet
    // written, and pads the number of '=' since the last data character.
    int quad = 0, pads = 0;
    unsigned left = 0;
    for (unsigned char c : text) {
        if (c == '=') {
            // Padding ends the text only once it completes a group, and whatever follows is
            // ignored. In "QQ==" the letters write byte 65 and leave quad at 2; the second '='
            // makes 2 + 2 and returns true. An '=' before the second character of a group is
            // skipped.
            if (quad >= 2 && quad + ++pads >= 4)
                return true;
            continue;
        }
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else
            continue;
        pads = 0;
        switch (quad) {
        case 0: quad = 1, left = unsigned(v); break;
        case 1: quad = 2, out += char((left << 2) | unsigned(v >> 4)), left = unsigned(v) & 0x0f; break;
        case 2: quad = 3, out += char((left << 4) | unsigned(v >> 2)), left = unsigned(v) & 0x03; break;
        default: quad = 0, out += char((left << 6) | unsigned(v)), left = 0; break;
        }
    }
    // Text that ends inside a group fails, so "QQ" without padding is refused. Other characters
    // outside the alphabet were skipped above.
    return quad == 0;
}

bool isBluetooth(const std::string &type)
{
    return type == platform::kAudioSessionPortBluetoothA2DP || type == platform::kAudioSessionPortBluetoothLE ||
           type == platform::kAudioSessionPortBluetoothHFP;
}

} // namespace

std::string WexoUtils::getSdkInfoDir()
{
    char documents[1100];
    // When the platform call fails, the path is put together from the data directory instead.
    std::string dir = Pdata_MakeSubDir("Documents", documents, sizeof documents) == 0
                          ? std::string(documents)
                          : std::string(Pdata_GetDir()) + "/Documents";
    dir += "/KorvaneCloud";
    createDirIfNeed(dir);
    return dir;
}

std::string WexoUtils::getAppVer()
{
    char v[256];
    return Papp_GetBundleVersion(v, sizeof v) == 0 ? v : "";
}

bool WexoUtils::createDirIfNeed(const std::string &path)
{
    struct stat st {};
    if (!path.empty() && stat(path.c_str(), &st) == 0)
        return true;
    return makeDirs(path);
}

// Does no work: every path gets true.
bool WexoUtils::ignoreBackup(const std::string &)
{
    return true;
}

std::string WexoUtils::getPreferredLanguage()
{
    char v[256];
    return Papp_GetLanguage(v, sizeof v) == 0 ? v : "";
}

bool WexoUtils::isFileExist(const std::optional<std::string> &path)
{
    struct stat st {};
    return path && !path->empty() && stat(path->c_str(), &st) == 0;
}

// Gives 0 for a missing file as well as an empty one; isFileExist tells them apart.
int64_t WexoUtils::getFileSize(const std::string &path)
{
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0)
        return 0;
    return static_cast<int64_t>(st.st_size);
}

// Creates the folder but not the file. The dot is added here, so suffix comes without one.
std::optional<std::string> WexoUtils::genFilePath(const std::string &folder, const std::string &suffix)
{
    if (!createDirIfNeed(folder))
        return std::nullopt;
    return folder + "/" + Zuuid_Uuid() + "." + suffix;
}

std::string WexoUtils::formatDate(std::chrono::system_clock::time_point date, const std::string &pattern,
                                  const std::optional<std::string> &locale)
{
    using namespace std::chrono;
    const auto since = date.time_since_epoch();
    // duration_cast rounds toward zero, which is too late for times before 1970. For -1.5 s it
    // gives -1, corrected to -2, leaving 500000000 ns; nanos thus stays within 0 to 999999999.
    auto secs = duration_cast<seconds>(since);
    if (secs > since)
        secs -= seconds(1);
    const long nanos = static_cast<long>(duration_cast<nanoseconds>(since - secs).count());
    const time_t tt = static_cast<time_t>(secs.count());
    tm t {};
    if (!localtime_r(&tt, &t))
        return "";
    Names names(locale);
    std::string out;
    for (size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        if (c == '\'') {
            // 'text' is literal; '' is one quote.
            if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                out += '\'';
                i += 2;
                continue;
            }
            // Copies up to the closing quote, with a doubled quote inside giving one: 'o''clock'
            // prints o'clock. Without a closing quote the rest of the pattern is literal, and i
            // ends past the size, which stops the outer loop.
            size_t j = i + 1;
            for (; j < pattern.size(); ++j) {
                if (pattern[j] == '\'') {
                    if (j + 1 < pattern.size() && pattern[j + 1] == '\'') {
                        out += '\'';
                        ++j;
                        continue;
                    }
                    break;
                }
                out += pattern[j];
            }
            i = j + 1;
            continue;
        }
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            size_t j = i;
            while (j < pattern.size() && pattern[j] == c)
                ++j;
            // A run is formatted as a whole because its length selects the form: "yyyy-MM" calls
            // field with y and 4, copies the dash, then calls it with M and 2.
            out += field(c, int(j - i), t, nanos, names);
            i = j;
            continue;
        }
        // Other bytes are copied one by one, so UTF-8 text in the pattern passes through
        // unchanged.
        out += c;
        ++i;
    }
    return out;
}

std::string WexoUtils::base64EncodeString(const std::string &text)
{
    if (text.empty())
        return "";
    uint32_t n = 0;
    // Called with no buffer to learn the size; the second call fills the string and sets n again,
    // which gives the final length.
    Zbase64_Encode(text.data(), static_cast<uint32_t>(text.size()), 0, nullptr, &n);
    std::string out(n, '\0');
    if (Zbase64_Encode(text.data(), static_cast<uint32_t>(text.size()), 0, out.data(), &n) != 0)
        return "";
    out.resize(n);
    return out;
}

std::optional<std::string> WexoUtils::base64DecodeString(const std::string &text)
{
    std::string out;
    // Bytes that are not UTF-8 give nil even when the base64 is sound: "/w==" decodes to the
    // single byte FF. Empty input gives an empty string, not nil.
    if (!decodeBase64(text, out) || !validUtf8(out.data(), out.size()))
        return std::nullopt;
    return out;
}

bool WexoUtils::isSpeaker()
{
    return getAudioOutputType() == platform::kAudioSessionPortBuiltInSpeaker;
}

bool WexoUtils::isAudioReceiver(const std::string &portType)
{
    return portType == platform::kAudioSessionPortBuiltInReceiver;
}

bool WexoUtils::setSpeaker(bool on)
{
    auto &session = platform::AudioSession::shared();
    // Read first and passed back with the category, so switching the speaker keeps the session's
    // mode.
    const std::string mode = session.mode();
    if (on) {
        // Bluetooth is left out of the options while a Bluetooth device is the output, and stays
        // allowed otherwise. The category must be accepted before the port is overridden; if it
        // fails, the override is not attempted.
        const uint32_t options = isBluetooth(getAudioOutputType())
                                     ? platform::kAudioSessionDuckOthers | platform::kAudioSessionDefaultToSpeaker
                                     : platform::kAudioSessionDuckOthers | platform::kAudioSessionAllowBluetooth |
                                           platform::kAudioSessionDefaultToSpeaker;
        if (session.setCategory(platform::kAudioSessionCategoryPlayAndRecord, mode, options) != 0)
            return false;
        const bool done = session.overrideOutputAudioPort(true) == 0;
        WexoLog::info(kUtilsTag, "turn on the speaker ：%d", done);
        return done;
    }
    if (session.setCategory(platform::kAudioSessionCategoryPlayAndRecord, mode,
                            platform::kAudioSessionDuckOthers | platform::kAudioSessionAllowBluetooth) != 0)
        return false;
    const bool done = session.overrideOutputAudioPort(false) == 0;
    WexoLog::info(kUtilsTag, "turn off the speaker ：%d", done);
    return done;
}

std::string WexoUtils::getAudioOutputType()
{
    const std::vector<std::string> outputs = platform::AudioSession::shared().currentOutputs();
    // Only the first output counts; with no output the type is empty.
    const std::string type = outputs.empty() ? "" : outputs[0];
    WexoLog::info(kUtilsTag, "getAudioOutputType %s", type.c_str());
    return type;
}

int WexoUtils::orientationToAngle(int64_t orientation)
{
    switch (orientation) {
    case 2: return 180;
    case 3: return 90;
    case 4: return 270;
    // Covers 1 and every value outside 2 to 4.
    default: return 0;
    }
}

bool WexoUtils::isAnyHeadsetPortType()
{
    // Read once, so both tests below judge the same route.
    const std::string type = getAudioOutputType();
    return type == platform::kAudioSessionPortHeadphones || isBluetooth(type);
}

} // namespace wexo::api
