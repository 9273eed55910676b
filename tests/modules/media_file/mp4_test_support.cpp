// wexo:sanitize
#include "tests/modules/media_file/mp4_test_support.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

namespace wexo::test::mp4 {

namespace {

// The ffmpeg-made inputs are kept in the build folder and shared by the test
// processes: made once in a private folder, then renamed into place.
std::string clipFolder()
{
    // in.md5 is the last file written, and the folder gets its final name only through the rename
    // below, so a non-empty in.md5 marks a complete set.
    const std::string dir = binaryDir() + "/test_data/mp4_clip_1";
    if (!readFile(dir + "/in.md5").empty())
        return dir;
    runOracle("mkdir -p " + shellQuote(binaryDir() + "/test_data"));
    // mkdtemp overwrites the six X's in place, so the name needs a mutable string. The private
    // folder sits beside dir, which lets a plain rename move it.
    std::string tmp = dir + ".XXXXXX";
    if (mkdtemp(tmp.data()) == nullptr)
        return dir;
    const std::string ff = "ffmpeg -hide_banner -loglevel error -y ";
    // 90 frames at 30 fps last 3 s, the length of the audio below. Without B-frames, decoding
    // order is display order, so record() can stamp picture i from its index alone.
    runOracle(ff + "-f lavfi -i testsrc=size=320x240:rate=30 -frames:v 90 -pix_fmt yuv420p "
                   "-c:v libx264 -profile:v baseline -g 15 -bf 0 -x264-params aud=1 -f h264 " +
              shellQuote(tmp + "/in.h264"));
    // 1024 samples at 32000 Hz last exactly 32 ms, which lets record() schedule the audio with
    // whole milliseconds.
    runOracle(ff + "-f lavfi -i sine=frequency=440:sample_rate=32000 -t 3 -ac 1 -c:a aac "
                   "-b:a 48k -f adts " + shellQuote(tmp + "/in.aac"));
    std::string md5;
    for (const auto& h : decodedFrameMd5(tmp + "/in.h264"))
        md5 += h + "\n";
    writeFile(tmp + "/in.md5", md5);
    // The rename fails when dir already exists with files in it. The earlier folder then stays as
    // it is, and both processes go on with the same path.
    if (rename(tmp.c_str(), dir.c_str()) != 0)
        runOracle("rm -rf " + shellQuote(tmp));   // another process was first
    return dir;
}

Clip* make()
{
    // The caller owns the result; clip() puts it straight into a unique_ptr.
    auto* c = new Clip;
    c->dir = clipFolder();
    c->h264Path = c->dir + "/in.h264";
    c->aacPath = c->dir + "/in.aac";
    const std::string h264 = readFile(c->h264Path);
    c->video = ruvedor::mp4::SplitAnnexB(reinterpret_cast<const uint8_t*>(h264.data()), h264.size());
    const std::string aac = readFile(c->aacPath);
    auto adts = ruvedor::mp4::SplitAdts(reinterpret_cast<const uint8_t*>(aac.data()), aac.size());
    c->audio = std::move(adts.frames);
    c->esDescriptor = std::move(adts.esDescriptor);
    // getline drops the newline that clipFolder() put after each hash, so the entries compare
    // equal to what decodedFrameMd5() returns.
    std::istringstream in(readFile(c->dir + "/in.md5"));
    for (std::string line; std::getline(in, line);)
        c->frameMd5.push_back(line);
    return c;
}

}  // namespace

const Clip& clip()
{
    // A function-local static is initialised once, even when threads race for it, and the
    // reference stays valid until the statics are destroyed at exit.
    static std::unique_ptr<Clip> c(make());
    return *c;
}

std::vector<std::string> decodedFrameMd5(const std::string& path)
{
    // Fixing the pixel format makes hashes of different files comparable, since framemd5 hashes
    // the raw decoded picture.
    const OracleResult r = runOracle("ffmpeg -hide_banner -loglevel error -i " + shellQuote(path) +
                                     " -map 0:v -pix_fmt yuv420p -f framemd5 -");
    std::vector<std::string> out;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // The hash is the last comma-separated field: "0, 0, 0, 1, 115200, ab12" leaves " ab12",
        // and the erase below removes the padding. A line without a comma is kept whole, because
        // npos + 1 is 0.
        out.push_back(line.substr(line.rfind(',') + 1));
        auto& h = out.back();
        h.erase(0, h.find_first_not_of(' '));
    }
    return out;
}

// c.video is indexed without a check, so to must not exceed its size. The first failed write stops
// further writes.
bool record(ruvedor::Mp4File& file, const Clip& c, size_t from, size_t to, bool withAudio,
            int64_t startMs)
{
    bool ok = true;
    if (withAudio)
        ok = file.WriteAudio(reinterpret_cast<const uint8_t*>(c.esDescriptor.data()),
                             int32_t(c.esDescriptor.size()), true, -1) >= 0;
    // Audio frame k is due at k * 32 ms of the whole clip.
    size_t audioNext = withAudio ? from * 1000 / 30 / 32 : c.audio.size();
    // Starting at picture 30 (1000 ms) gives audio index 1000 / 32 = 31, the frame due at 992 ms.
    // Without audio the index starts at the end, so the inner loop never runs.
    for (size_t i = from; i < to && ok; ++i) {
        // Multiplying before dividing keeps the rounding from adding up: with the default start,
        // pictures 0 to 3 get 1, 34, 67 and 101 ms.
        const int64_t t = startMs + int64_t((i - from) * 1000 / 30);
        // Audio goes out before the picture it is due by and carries that picture's time. Picture
        // 24, at 800 ms, is preceded by audio frames 24 and 25 (768 and 800 ms).
        while (audioNext < c.audio.size() && audioNext * 32 <= i * 1000 / 30) {
            const std::string& a = c.audio[audioNext++];
            ok = ok && file.WriteAudio(reinterpret_cast<const uint8_t*>(a.data()),
                                       int32_t(a.size()), false, t) == int32_t(a.size());
        }
        const AccessUnit& v = c.video[i];
        ok = ok && file.WriteVideo(reinterpret_cast<const uint8_t*>(v.bytes.data()),
                                   int32_t(v.bytes.size()), v.key, t) == int32_t(v.bytes.size());
    }
    return ok;
}

// Samples are appended, and max counts those already in out, so pass an empty vector to read
// exactly that many. It also bounds a looped read.
bool readVideo(const std::string& path, std::vector<Sample>& out, bool loop, size_t max)
{
    ruvedor::Mp4File f(false, false, false);
    if (f.Open(ruvedor::kGenericStreamVideo, path.c_str(), loop) != 0)
        return false;
    std::string buf(1 << 20, '\0');
    while (out.size() < max) {
        // length goes in as the buffer's capacity and is read back as the sample's size, so it
        // must be set again for each read.
        int32_t length = int32_t(buf.size());
        Sample s;
        // Any non-zero result ends the reading, and the function still returns true. Callers
        // therefore have to check the samples themselves.
        if (f.ReadVideo(reinterpret_cast<uint8_t*>(buf.data()), length, s.durationMs, s.key) != 0)
            break;
        s.bytes = buf.substr(0, size_t(length));
        out.push_back(std::move(s));
    }
    return true;
}

bool readAudio(const std::string& path, std::vector<std::string>& out)
{
    ruvedor::Mp4File f(false, false, false);
    if (f.Open(ruvedor::kGenericStreamAudio, path.c_str(), false) != 0)
        return false;
    std::string buf(1 << 16, '\0');
    for (;;) {
        int32_t length = int32_t(buf.size());
        uint32_t samples = 0;
        // As in readVideo(), the first non-zero result ends the list; the sample count is not
        // passed on.
        if (f.ReadAudio(reinterpret_cast<uint8_t*>(buf.data()), length, samples) != 0)
            break;
        out.push_back(buf.substr(0, size_t(length)));
    }
    return true;
}

std::string probe(const std::string& path, const std::string& stream)
{
    // nb_read_packets is filled only with -count_packets, and nw=1 drops the section wrappers,
    // leaving plain lines for field().
    return runOracle("ffprobe -v error -count_packets -select_streams " + stream +
                     " -show_entries stream=codec_name,width,height,nb_read_packets,duration,"
                     "profile,level,sample_rate -of default=nw=1 " + shellQuote(path))
        .out;
}

std::string field(const std::string& text, const std::string& key)
{
    std::istringstream in(text);
    std::string line;
    // The key must start the line and be followed by "=", so "width" does not match
    // "coded_width=320". A missing key and an empty value both give "".
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    return "";
}

ruvedor::VideoCodec H264(uint16_t w, uint16_t h, uint8_t fps)
{
    ruvedor::VideoCodec c;
    // Clearing must come first: it gives the members not set below a defined value of zero.
    memset(&c, 0, sizeof(c));
    c.codecType = ruvedor::kVideoCodecH264;
    c.width = w;
    c.height = h;
    c.maxFramerate = fps;
    return c;
}

ruvedor::CodecInst Aac32k()
{
    ruvedor::CodecInst c;
    memset(&c, 0, sizeof(c));
    c.pltype = 111;
    // Four bytes: the three letters and the terminating zero.
    memcpy(c.plname, "AAC", 4);
    c.plfreq = 32000;
    c.pacsize = 1024;
    c.channels = 1;
    c.rate = 48000;
    return c;
}

// Each OBU must carry its size field, and the stream must open with a temporal delimiter, since
// units.back() needs a unit to exist.
std::vector<std::pair<std::string, bool>> temporalUnits(const std::string& s)
{
    std::vector<std::pair<std::string, bool>> units;
    for (size_t at = 0; at < s.size();) {
        const uint8_t header = uint8_t(s[at]);
        // Bits 3 to 6 hold the type and bit 2 announces an extension byte: 0x12 is type 2 without
        // extension, 0x0A is type 1.
        const int type = (header >> 3) & 0xF;
        size_t p = at + 1 + ((header & 4) ? 1 : 0);
        uint64_t size = 0;
        for (int i = 0; i < 8; ++i) {
            const uint8_t b = uint8_t(s[p++]);
            // The size is in LEB128, seven bits per byte with the low group first: 0x96 0x01 gives
            // 22 + (1 << 7) = 150.
            size |= uint64_t(b & 0x7F) << (7 * i);
            if (!(b & 0x80))
                break;
        }
        if (type == 2)
            units.emplace_back();
        // Header, size field and payload are all copied, so the units joined together give the
        // input again.
        units.back().first.append(s, at, p + size - at);
        units.back().second |= type == 1;
        at = p + size;
    }
    return units;
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string md5Hex(const std::string& s)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), md, &n, EVP_md5(), nullptr);
    return toHex(std::string(reinterpret_cast<char*>(md), n));
}

// The layout checker's JSON, read back through Python for the fields tests use.
std::string layout(const std::string& path, bool scrambled, const std::string& expr)
{
    // One flag stands for both options, matching writeRecording(), which also hands scrambled to
    // the writer twice.
    return layout(path, scrambled, scrambled, expr);
}

std::string layout(const std::string& path, bool scrambled, bool digest, const std::string& expr)
{
    // expr is pasted into the Python program as code; shellQuote only keeps the shell from
    // splitting it.
    std::string cmd = "/usr/bin/python3 " +
                      shellQuote(sourceDir() +
                                 "/tests/modules/media_file/mp4_layout_check.py") +
                      " " + shellQuote(path) + (scrambled ? " --scrambled" : "") +
                      (digest ? " --digest" : "") +
                      " | /usr/bin/python3 -c " +
                      shellQuote("import json,sys; d=json.load(sys.stdin); print(" + expr + ")");
    OracleResult r = runOracle(cmd);
    // The second Python exits non-zero when its input is not JSON or expr raises, so either shows
    // up here.
    EXPECT_EQ(0, r.exitCode) << path;
    while (!r.out.empty() && r.out.back() == '\n')
        r.out.pop_back();
    return r.out;
}

std::vector<std::string> slice(const std::vector<std::string>& v, size_t from, size_t to)
{
    // Needs from <= to <= v.size(); nothing is clamped.
    return std::vector<std::string>(v.begin() + long(from), v.begin() + long(to));
}

// The digest tail as openssl computes it over every byte before it.
void expectDigestTail(const std::string& path)
{
    const std::string bytes = readFile(path);
    // More than 16 bytes are required so that the subtraction below cannot wrap. ASSERT returns
    // from this helper only, not from the calling test.
    ASSERT_GT(bytes.size(), 16u);
    const OracleResult r = runOracle("head -c " + std::to_string(bytes.size() - 16) + " " +
                                     shellQuote(path) + " | openssl dgst -md5 -r");
    EXPECT_EQ(toHex(bytes.substr(bytes.size() - 16)), r.out.substr(0, 32)) << path;
}

std::string writeRecording(const TempDir& dir, const std::string& name, bool audio, size_t from,
                           size_t to, bool scrambled)
{
    const std::string path = dir.file(name);
    ruvedor::Mp4File w(true, scrambled, scrambled);
    EXPECT_EQ(0, w.CreateVideoStream(H264()));
    if (audio) {
        EXPECT_EQ(0, w.CreateAudioStream(Aac32k()));
    }
    EXPECT_EQ(0, w.Create(path.c_str(), 0));
    EXPECT_TRUE(record(w, clip(), from, to, audio));
    // Closing before the path is returned means callers open a finished file, not one still held
    // by the writer.
    w.Close();
    return path;
}

}  // namespace wexo::test::mp4
