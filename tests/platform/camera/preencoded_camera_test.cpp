// wexo:sanitize
// The pre-encoding camera: pictures cut from Annex B as ffprobe counts them in
// a libx264 stream, the flag word of each piece, key-frame requests answered
// with the next IDR picture, and streams it refuses.
#include "platform/camera/preencoded_camera.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace preencoded_camera_test {

using wexo::platform::PreEncodedCamera;
using Bytes = std::vector<uint8_t>;

struct Sent {
    uint32_t picture;
    Bytes data;
    uint64_t flags;
    uint32_t stampMs;
};

// Delivers `count` pictures; requestAt asks for a key frame on the first piece of that picture index.
std::vector<Sent> Replay(PreEncodedCamera &camera, int count, int requestAt = -1)
{
    std::vector<Sent> sent;
    for (int i = 0; i < count; ++i)
        EXPECT_TRUE(camera.deliverNext([&](PreEncodedCamera::Piece &p) {
            const bool first = sent.empty() || sent.back().flags & PreEncodedCamera::kEndOfPicture;
            sent.push_back({p.picture, Bytes(p.data, p.data + p.length), p.flags, p.stampMs});
            if (first && static_cast<int>(p.picture) == requestAt)
                p.flags |= PreEncodedCamera::kKeyRequest;
        }));
    return sent;
}

// A unit behind a start code: header byte, then the given bytes.
void Unit(Bytes &s, uint8_t header, Bytes body, bool longCode = false)
{
    if (longCode)
        s.push_back(0);
    s.insert(s.end(), {0, 0, 1, header});
    s.insert(s.end(), body.begin(), body.end());
}

TEST(PreEncodedCamera, CutsAStreamIntoPicturesWithTheFlagWord)
{
    // SPS, PPS, IDR in two slices; AUD, a reference P; AUD, a non-reference P; trailing zeros.
    Bytes s;
    Unit(s, 0x09, {0xF0}, true);
    Unit(s, 0x67, {0x42, 0x00, 0x0A}, true);
    Unit(s, 0x68, {0xCE});
    Unit(s, 0x65, {0x88, 0x01});   // first_mb_in_slice 0
    Unit(s, 0x65, {0x40, 0x02});   // a later slice of the same picture
    Unit(s, 0x09, {0xF0});
    Unit(s, 0x41, {0x9A, 0x03});
    Unit(s, 0x09, {0xF0});
    Unit(s, 0x01, {0x9B, 0x04});
    s.insert(s.end(), {0, 0});
    PreEncodedCamera camera;
    std::string error;
    ASSERT_TRUE(camera.setStream(s, &error)) << error;
    ASSERT_EQ(3u, camera.pictures());
    EXPECT_TRUE(camera.isKey(0));
    EXPECT_FALSE(camera.isKey(1));

    const auto sent = Replay(camera, 3);
    ASSERT_EQ(6u, sent.size());
    const uint64_t end = PreEncodedCamera::kEndOfPicture | PreEncodedCamera::kNewPicture;
    const uint64_t key = PreEncodedCamera::kKeyFrame, ref3 = 3ull << PreEncodedCamera::kValueShift,
                   ref2 = 2ull << PreEncodedCamera::kValueShift;
    const struct {
        uint32_t picture;
        Bytes data;
        uint64_t flags;
    } want[] = {
        {0, {0x67, 0x42, 0x00, 0x0A}, key | ref3},
        {0, {0x68, 0xCE}, key | ref3},
        {0, {0x65, 0x88, 0x01}, key | ref3},
        {0, {0x65, 0x40, 0x02}, key | ref3 | end},
        {1, {0x41, 0x9A, 0x03}, ref2 | end},
        {2, {0x01, 0x9B, 0x04}, 1 | end},   // nal_ref_idc 0: level bit 0
    };
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(want[i].picture, sent[i].picture);
        EXPECT_EQ(want[i].data, sent[i].data);
        EXPECT_EQ(want[i].flags, sent[i].flags);
    }
    EXPECT_EQ(sent[0].stampMs, sent[3].stampMs);
    EXPECT_EQ(sent[3].stampMs + 33, sent[4].stampMs);   // 30 pictures a second
}

TEST(PreEncodedCamera, RefusesStreamsWithoutPictures)
{
    const struct {
        const char *name;
        Bytes stream;
        const char *why;
    } cases[] = {
        {"empty", {}, "no Annex B start code"},
        {"no start code", {0x65, 0x88, 0x00, 0x01}, "no Annex B start code"},
        {"forbidden bit", {0, 0, 1, 0xE5, 0x88}, "NAL unit with the forbidden bit set"},
        {"parameter sets only", {0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE}, "no picture in the stream"},
        {"start codes only", {0, 0, 1, 0, 0, 1, 0, 0, 0}, "no picture in the stream"},
    };
    for (const auto &c : cases) {
        PreEncodedCamera camera;
        std::string error;
        EXPECT_FALSE(camera.setStream(c.stream, &error)) << c.name;
        EXPECT_EQ(c.why, error) << c.name;
        EXPECT_FALSE(camera.deliverNext([](PreEncodedCamera::Piece &) {})) << c.name;
    }
    // Too many units in one picture; a refused stream keeps the one before.
    Bytes many;
    Unit(many, 0x65, {0x88});
    for (size_t i = 0; i < PreEncodedCamera::kMaxPieces; ++i)
        Unit(many, 0x65, {0x40});
    PreEncodedCamera camera;
    ASSERT_TRUE(camera.setStream({0, 0, 1, 0x65, 0x88}));
    std::string error;
    EXPECT_FALSE(camera.setStream(many, &error));
    EXPECT_EQ("more than 1024 NAL units in a picture", error);
    EXPECT_EQ(1u, camera.pictures());
    EXPECT_FALSE(camera.load("/nonexistent/in.264", &error));
}

class Libx264Stream : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 25 pictures, an IDR every 10, no B pictures: decode order is display order.
        const auto r = wexo::test::runOracle(
            "ffmpeg -v error -f lavfi -i testsrc=size=96x64:rate=15 -frames:v 25 -c:v libx264 -bf 0 "
            "-x264-params keyint=10:min-keyint=10:scenecut=0 -pix_fmt yuv420p -f h264 " +
            wexo::test::shellQuote(path));
        ASSERT_EQ(0, r.exitCode);
        std::string error;
        ASSERT_TRUE(camera.load(path, &error)) << error;
    }
    wexo::test::TempDir dir;
    const std::string path = dir.file("in.264");
    PreEncodedCamera camera;
};

TEST_F(Libx264Stream, PicturesAndKeysAsFfprobeCountsThem)
{
    const auto r = wexo::test::runOracle("ffprobe -v error -select_streams v -show_entries frame=key_frame -of csv=p=0 " +
                                         wexo::test::shellQuote(path));
    ASSERT_EQ(0, r.exitCode);
    std::istringstream lines(r.out);
    std::string keys, line;
    while (std::getline(lines, line))
        keys += line.substr(0, 1);
    ASSERT_EQ(25u, keys.size());
    ASSERT_EQ(25u, camera.pictures());
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(keys[i] == '1', camera.isKey(i)) << i;
    // The pieces behind start codes decode to the file's own pictures.
    const auto sent = Replay(camera, 25);
    std::string rebuilt;
    for (const auto &p : sent)
        rebuilt += std::string("\0\0\0\1", 4) + std::string(p.data.begin(), p.data.end());
    ASSERT_TRUE(wexo::test::writeFile(dir.file("rebuilt.264"), rebuilt));
    auto md5 = [&](const std::string &file) {
        return wexo::test::runOracle("ffmpeg -v error -i " + wexo::test::shellQuote(file) + " -f framemd5 -").out;
    };
    EXPECT_EQ(md5(path), md5(dir.file("rebuilt.264")));
    EXPECT_NE("", md5(path));
}

TEST_F(Libx264Stream, KeyRequestsJumpToTheNextIdrUnlessOneIsBeingSent)
{
    // Asked during picture 3: 4..9 are skipped. Asked during the IDR 10: it answers.
    auto sent = Replay(camera, 5, 3);
    std::vector<uint32_t> order;
    for (const auto &p : sent)
        if (p.flags & PreEncodedCamera::kEndOfPicture)
            order.push_back(p.picture);
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 10}), order);
    EXPECT_EQ(11u, camera.position());
    Replay(camera, 1, 11);
    EXPECT_EQ(20u, camera.position());
    Replay(camera, 1, 20);
    EXPECT_EQ(21u, camera.position());
    // The stream repeats; a request after the last IDR wraps to the first.
    Replay(camera, 1, 21);
    EXPECT_EQ(0u, camera.position());
}

} // namespace preencoded_camera_test
