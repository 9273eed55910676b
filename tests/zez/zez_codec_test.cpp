/*
 * Checks a registry that maps codec names to class pointers: names compare by text, a name in use
 * is refused, a null class frees it, and the list comes back sorted.
 */
#include "tests/zez/zez_test_util.h"

#include <string>

using ZezCodecRegistry = zeztest::ZezTest;

TEST_F(ZezCodecRegistry, RegisterLookUpAndList)
{
    // Static, as the registry hands back these same addresses; the two objects differ by nothing
    // but address.
    static const ZezCodecClass a{}, b{};
    EXPECT_EQ(Zez_CodecRegister("zez.builtin.H264.encoder", &a), 0);
    EXPECT_EQ(Zez_CodecRegister("zez.builtin.H264.encoder", &b), ZEZ_ERR_CODEC_REGISTERED);
    char name[] = "zez.builtin.H264.encoder";
    EXPECT_EQ(Zez_CodecGetClass(name), &a); // found by text, not by pointer
    EXPECT_EQ(Zez_CodecRegister("", &a), ZEZ_ERR_INVALID_ARG);
    EXPECT_EQ(Zez_CodecRegister(nullptr, &a), ZEZ_ERR_INVALID_ARG);
    Zez_CodecRegister("com.apple.H264.decoder", &b);
    Zez_CodecRegister("com.apple.H264.encoder", &b);
    const char *names[3] = {nullptr, nullptr, nullptr};
    // Going in it is the room in the array, coming out the number of registered names: here 1 and
    // 3.
    int count = 1;
    EXPECT_EQ(Zez_CodecGetList(names, &count), 1);
    EXPECT_EQ(count, 3);
    EXPECT_STREQ(names[0], "com.apple.H264.decoder");
    EXPECT_EQ(Zez_CodecGetList(names, nullptr), 3);
    EXPECT_STREQ(names[2], "zez.builtin.H264.encoder");
    count = 0;
    EXPECT_EQ(Zez_CodecGetList(nullptr, &count), 0);
    EXPECT_EQ(count, 3);
    // Takes the name out; doing so for an unknown name also returns 0.
    EXPECT_EQ(Zez_CodecRegister("zez.builtin.H264.encoder", nullptr), 0);
    EXPECT_EQ(Zez_CodecGetClass("zez.builtin.H264.encoder"), nullptr);
    EXPECT_EQ(Zez_CodecRegister("unknown.encoder", nullptr), 0);
    std::string events = Zez_GetKelvraData(2, 2, 0);
    EXPECT_NE(events.find("{\"event_code\":\"I266\",\"extend_info\":\"com.apple.H264.decoder\""), std::string::npos);
    char code[16], msg[2048];
    Zez_CodecRegister("com.apple.H264.decoder", &a);
    EXPECT_EQ(Zez_GetLastError(code, msg), 12008);
}
