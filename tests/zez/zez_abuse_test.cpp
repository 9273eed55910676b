// The exported Zez_* functions called wrongly, one case per process: null
// pointers, empty and 100 KB texts, negative and huge ids and sizes, calls
// after terminate, double deletes, eight threads at once. Every case gets a
// clear code (with the last error where the function sets one), and no
// crash, hang or sanitizer report ends its process.
// wexo:sanitize
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_cases.h"
#include "zez/ios/zez_api.h"
#include "zez/zez.h"

namespace zez_abuse_test {

using wexo::test::ChildCase;
using wexo::test::onEightThreads;

// The thread's last error code, read (and so cleared).
int lastCode()
{
    // The second out-pointer may be null when only the code is wanted. Because the read clears the
    // code, each later check sees only what its own call left behind.
    char code[16] = {};
    return Zez_GetLastError(code, nullptr);
}

// r is the refusal `code`, and the last error says so.
void refused(int r, int code = ZEZ_ERR_INVALID_ARG)
{
    // The call under test has already run as the argument r, so its last error is still unread
    // here. The last error carries the code with its sign flipped, hence the minus. An earlier
    // refusal cannot satisfy this check, since its code was consumed.
    EXPECT_EQ(r, code);
    EXPECT_EQ(lastCode(), -code);
}

// 102400 characters with no structure, so the same text serves as an overlong device id, an
// overlong codec name and a text that is not JSON.
const std::string kHuge(100 * 1024, 'x');

// The bodies stay empty because only the address matters: it is the one good argument beside a
// null user pointer.
void onCapture(void *, const char *, int, int, int, int *, int *, int, int, unsigned char *, ZezVideoCaptureEncoder *) {}
void onInput(void *, const char *, int, int, unsigned char *, int, int *, int, int, int) {}

const std::vector<ChildCase> &cases()
{
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid. The bodies are only stored here; none runs while the list is built.
    static const std::vector<ChildCase> c = {
        // Kelvra recorder.
        {"KelvraRecordNullArrays", [] { refused(Zez_KelvraRecord(nullptr, nullptr, 5, 0)); }},
        {"KelvraRecordCountMinusOne", [] {
             // The same arrays are accepted with a count of 2 in KelvraRecordAfterTerminate, so
             // the count is the only fault here.
             int ids[3] = {-1, 0, 0}, v[3] = {0, 157, 0};
             refused(Zez_KelvraRecord(ids, v, -1, 0));
         }},
        {"KelvraRecordHugeCount", [] {
             // The arrays hold three entries. The count has to be refused before the entries are
             // walked, or the read would run off the end of both arrays.
             int ids[3] = {5, 6, 0}, v[3] = {1, 2, 3};
             refused(Zez_KelvraRecord(ids, v, INT_MAX, 0));
         }},
        {"KelvraRecordUnknownId", [] {
             int ids[3] = {-7, 0, 0}, v[3] = {0, 157, 0};
             refused(Zez_KelvraRecord(ids, v, 3, 0));
         }},
        {"KelvraRecordTextNull", [] { refused(Zez_KelvraRecordText(nullptr, nullptr, 3, 0)); }},
        {"KelvraRecordByDeviceHugeId", [] {
             // One bad argument per call: first the long device id with a correct count of 1, then
             // a short id with a negative count.
             int ids[1] = {1}, v[1] = {640};
             refused(Zez_KelvraRecordByDeviceId(ids, v, 1, kHuge.c_str()));
             refused(Zez_KelvraRecordByDeviceId(ids, v, -1, "cam"));
         }},
        {"KelvraDeregisterTwice", [] {
             // The assertion leaves the body if no id was given, so the deregistration that must
             // succeed always gets a real one. The values 99 and -5 cover ids that were never
             // handed out.
             int id = Zez_KelvraRegister();
             ASSERT_GE(id, 1);
             EXPECT_EQ(Zez_KelvraDeregister(id), 0);
             refused(Zez_KelvraDeregister(id));
             refused(Zez_KelvraDeregister(99));
             refused(Zez_KelvraDeregister(-5));
         }},
        {"KelvraRecordAfterTerminate", [] {
             // A second terminate is not an error. After it both ways of recording are refused
             // until the recorder is initialised again.
             EXPECT_EQ(Zez_KelvraTerminate(), 0);
             EXPECT_EQ(Zez_KelvraTerminate(), 0);
             int ids[3] = {-1, 0, 0}, v[3] = {0, 157, 0};
             refused(Zez_KelvraRecord(ids, v, 2, 0));
             refused(Zez_KelvraRecordEvent(1, 0, 157, 0, 0));
             EXPECT_EQ(Zez_KelvraIntialize(), 0);
             // The same arrays and count were refused a moment ago, which shows that the
             // terminated state caused the refusal and not the data.
             EXPECT_EQ(Zez_KelvraRecord(ids, v, 2, 0), 1);
         }},
        {"KelvraDataUnknownSubscriber", [] {
             // Null alone does not say what went wrong, so the last error tells two cases apart:
             // 11 and INT_MIN give 10101, while 4, which nobody registered in this process, gives
             // 10102.
             EXPECT_EQ(Zez_GetKelvraData(2, 3, 11), nullptr);
             EXPECT_EQ(lastCode(), 10101);
             EXPECT_EQ(Zez_GetKelvraData(2, 3, INT_MIN), nullptr);
             EXPECT_EQ(lastCode(), 10101);
             EXPECT_EQ(Zez_GetKelvraData(2, 3, 4), nullptr);
             EXPECT_EQ(lastCode(), 10102);
         }},
        {"KelvraCallbackKeys", [] {
             EXPECT_EQ(Zez_KelvraSetCallback(nullptr, nullptr, 1, 1), ZEZ_ERR_INVALID_ARG);
             int key = 0;
             // The address of key was never given to Zez_KelvraSetCallback, so a valid event finds
             // no key. With event -1 the same unknown key yields the argument error instead, so
             // the event is checked before the key is looked up.
             EXPECT_EQ(Zez_KelvraSubscribeEvent(&key, 157), ZEZ_ERR_KELVRA_NO_KEY);
             EXPECT_EQ(Zez_KelvraSubscribeEvent(&key, -1), ZEZ_ERR_INVALID_ARG);
             EXPECT_EQ(Zez_KelvraUnsubscribeEvent(nullptr, 157), ZEZ_ERR_INVALID_ARG);
         }},
        {"KelvraEightThreads", [] {
             std::atomic<int> full{0};
             onEightThreads([&](int t) {
                 for (int i = 0; i < 200; i++) {
                     int id = Zez_KelvraRegister();
                     if (id == ZEZ_ERR_KELVRA_FULL)
                         full++;
                     // Recorded even when no id was obtained, so events keep arriving while other
                     // threads register and deregister. Each thread writes its own t to the same
                     // event.
                     Zez_KelvraRecordEvent(1, 1, 157, t, 0);
                     if (id > 0) {
                         // Between registering and deregistering the id belongs to this thread
                         // alone, so its data must be there whatever the other seven do.
                         EXPECT_NE(Zez_GetKelvraData(2, 3, id), nullptr);
                         EXPECT_EQ(Zez_KelvraDeregister(id), 0);
                     }
                 }
             });
             EXPECT_EQ(Zez_GetKelvraData(2, 3, 1), nullptr); // every id given back
         }},

        // Audio and video entries.
        {"AudioInputMinusOnes", [] {
             // The buffer length matches the 320 passed in the accepted call near the end. The
             // three refused calls before that one each spoil a single argument of it.
             unsigned char buf[320] = {};
             refused(Zez_OnAudioInput("mic", -1, -1, buf, -1, nullptr, 0, 0, 0));
             refused(Zez_OnAudioInput("mic", 16000, 1, nullptr, 320, nullptr, 0, 0, 0));
             refused(Zez_OnAudioInput(nullptr, 16000, 1, buf, 320, nullptr, 0, 0, 0));
             refused(Zez_OnAudioInput("mic", 16000, 1, buf, INT_MAX, nullptr, 0, 0, 0));
             EXPECT_EQ(Zez_OnAudioInput("mic", 16000, 1, buf, 320, nullptr, 0, 0, 0), 0);
             // A null buffer is accepted here because the length is 0 too; the same null with a
             // length of 320 was refused above.
             EXPECT_EQ(Zez_OnAudioInput("mic", 0, 0, nullptr, 0, nullptr, 0, 0, 0), 0); // the stop call
         }},
        {"AudioOutputNullBuffer", [] {
             refused(Zez_OnAudioOutput("spk", 16000, 1, nullptr, 320));
             unsigned char buf[320];
             refused(Zez_OnAudioOutput("spk", 16000, 1, buf, INT_MAX));
             refused(Zez_OnAudioOutput(nullptr, 16000, 1, buf, 320));
             EXPECT_EQ(Zez_OnAudioOutput("spk", 16000, 1, buf, 320), 0);
         }},
        {"CallbackRegistryNulls", [] {
             refused(Zez_VideoCaptureAddCallback(nullptr, onCapture));
             int user = 0;
             // The variable user only supplies a non-null address, which leaves the missing
             // callback as the sole fault.
             refused(Zez_VideoCaptureAddCallback(&user, nullptr));
             refused(Zez_VideoCaptureRemoveCallback(nullptr));
             refused(Zez_AudioInputAddCallback(nullptr, onInput));
             refused(Zez_AudioloopbackStart(nullptr));
             refused(Zez_AudioLoopBackSetWeight(2.0));
             refused(Zez_AudioLoopBackSetWeight(-0.5));
         }},
        {"CaptureOfAnImpossibleSize", [] {
             unsigned char pic[64] = {};
             // Each side is 1048576, so the area is 2 to the power of 40, far beyond a 32-bit int,
             // while pic has 64 bytes. No result is checked: the case passes if the calls return
             // without touching memory outside pic.
             int w = 1 << 20, h = 1 << 20;
             Zez_OnVideoCapture("cam", 1, 0, 0, &w, &h, pic, nullptr);
             w = -5;
             Zez_OnVideoCapture("cam", 1, 0, 0, &w, &h, pic, nullptr);
             Zez_OnVideoRender(nullptr, 1, 0, 0, &w, &h, pic, 0);
         }},
        {"RotationAndSensor", [] {
             refused(Zez_VideoCaptureListenRotation(15, 45));
             // INT_MIN has no positive counterpart in int, so code that negates it or takes its
             // absolute value would overflow.
             refused(Zez_VideoRenderListenRotation(15, INT_MIN));
             refused(Zez_SensorDataGetAttitude(nullptr, nullptr, nullptr, nullptr));
         }},

        // Conversions.
        {"ScaleOfAMillionByAMillion", [] {
             static unsigned char src[64], dst[64];
             // A 4 by 4 I420 picture needs 16 + 4 + 4 = 24 bytes and fits in either buffer, so
             // only the million-sized side is wrong: the source first, then the target. INT_MAX as
             // a width is odd, and rounding it up for the chroma planes would overflow.
             refused(Zez_ScaleI420(src, 1048576, 1048576, dst, 4, 4));
             refused(Zez_ScaleI420(src, 4, 4, dst, 1048576, 1048576));
             refused(Zez_ScaleI420(src, INT_MAX, 2, dst, 4, 4));
         }},
        {"ConvertOfHugeSizesAndCrops", [] {
             static unsigned char src[64], dst[64];
             int w = 1048576, h = 1048576;
             refused(Zez_ConvertToI420(dst, 14, src, 64, 1048576, 1048576, 0, 0, &w, &h, 0));
             w = 8, h = 4;
             // The 8 by 4 picture itself is reasonable. The crop offsets are the fault: INT_MAX
             // plus any positive width or height overflows, so a bounds check must not add them in
             // int.
             refused(Zez_ConvertToI420(dst, 14, src, 64, 8, 4, INT_MAX, INT_MAX, &w, &h, 0));
             refused(Zez_ImageFromI420(dst, 5, 0, src, 1048576, 1048576));
             refused(Zez_MirrorI420UpDown(src, dst, 1048576, 1048576), ZEZ_ERR_INVALID_ARG);
             refused(Zez_MirrorI420UpDown(src, dst, 4, INT_MIN), ZEZ_ERR_INVALID_ARG);
         }},
        {"BitmapAtTheEdgeOfInt", [] {
             static unsigned char pic[96], bmp[64];
             // An 8 by 8 I420 image takes 64 + 16 + 16 = 96 bytes, exactly the size of pic, so the
             // image is valid and the refusals come from the other arguments.
             ZezI420Image img{pic, 8, 8, 0};
             EXPECT_EQ(Zez_BitmapFromI420(bmp, 16, 4, 4, 5, &img, INT_MAX, INT_MAX, 3), ZEZ_ERR_INVALID_ARG);
             EXPECT_EQ(Zez_BitmapToI420(bmp, INT_MAX, INT_MAX, 4, 5, &img, 0, 0, 0), ZEZ_ERR_INVALID_ARG);
             EXPECT_EQ(Zez_BitmapFromI420(bmp, 16, 4, 4, 5, nullptr, 0, 0, 0), ZEZ_ERR_INVALID_ARG);
         }},
        {"EtrAndFlatJson", [] {
             refused(Zez_ParseETRJson(nullptr, nullptr));
             refused(Zez_ParseETRJson("{\"yaw\":1}", nullptr));
             ZezEtrParam p{};
             EXPECT_EQ(Zez_ParseETRJson(nullptr, &p), 0); // a null text resets
             // Fifty thousand open brackets would exhaust the stack of a parser that recurses once
             // per level without a limit. The expected answer is an ordinary JSON error.
             const std::string deep = "{\"yaw\":" + std::string(50000, '[') + "}";
             EXPECT_EQ(Zez_ParseETRJson(deep.c_str(), &p), ZEZ_ERR_INVALID_JSON);
             EXPECT_EQ(Zez_ParseETRJson(kHuge.c_str(), &p), ZEZ_ERR_INVALID_JSON);
             int v = 0;
             refused(Zez_ScanfJson(nullptr, "{%d}", &v));
             char s[64]; // a width past int's range is read without overflow
             // The width 99999999999 exceeds the int maximum of 2147483647 and so gives s no
             // protection. The text itself fits: 16 letters and the terminator use 17 of the 64
             // bytes. The result 1 counts the one field read.
             EXPECT_EQ(Zez_ScanfJson("\"abcdefghijklmnop\"", "\"%99999999999s\"", s), 1);
             EXPECT_STREQ(s, "abcdefghijklmnop");
         }},

        // Codec registry.
        {"CodecRegisterNonsense", [] {
             refused(Zez_CodecRegister("x", nullptr));
             // Static, so the class outlives the successful registration below, whatever the
             // registry keeps of it. That success also shows that an all-zero class is acceptable
             // and that the names "x", the huge text and "" are what gets refused.
             static const ZezCodecClass cls{};
             refused(Zez_CodecRegister("x", &cls));
             refused(Zez_CodecRegister(kHuge.c_str(), &cls));
             refused(Zez_CodecRegister("", &cls));
             EXPECT_EQ(Zez_CodecRegister("a.b.encoder", &cls), 0);
             refused(Zez_CodecRegister("a.b.encoder", &cls), ZEZ_ERR_CODEC_REGISTERED);
             // A negative capacity is not treated as an error, but it must not lead to a write
             // past the two slots of names.
             int cap = -4;
             const char *names[2];
             EXPECT_EQ(Zez_CodecGetList(names, &cap), 0);
         }},

        // Locks and threads.
        {"LockDeleteTwice", [] {
             void *l = Zez_LockNew();
             ASSERT_NE(l, nullptr);
             EXPECT_EQ(Zez_LockDelete(l), 0);
             // From here on l is a stale handle. The calls have to recognise it as unknown rather
             // than follow the pointer.
             refused(Zez_LockDelete(l));
             refused(Zez_Lock(l, 0));
             refused(Zez_Lock(l, 1));
         }},
        {"UnlockNeverTaken", [] {
             void *l = Zez_LockNew();
             // Neither mode, 0 or 1, may be released without having been taken. The delete
             // afterwards still succeeds, so the refused unlocks leave the lock usable.
             refused(Zez_Unlock(l, 0));
             refused(Zez_Unlock(l, 1));
             EXPECT_EQ(Zez_LockDelete(l), 0);
         }},
        {"LocksOnEightThreads", [] {
             void *shared = Zez_LockNew();
             std::atomic<int> sum{0};
             onEightThreads([&](int t) {
                 for (int i = 0; i < 500; i++) {
                     // Creating and deleting a private lock in every round makes the set of live
                     // locks change while other threads are using the shared one.
                     void *mine = Zez_LockNew();
                     // Even threads use mode 0 and odd threads mode 1, and the unlock must name
                     // the same mode. The sum is atomic, so the total of 8 * 500 = 4000 does not
                     // depend on either mode being exclusive.
                     EXPECT_EQ(Zez_Lock(shared, t % 2), 0);
                     sum++;
                     EXPECT_EQ(Zez_Unlock(shared, t % 2), 0);
                     EXPECT_EQ(Zez_LockDelete(mine), 0);
                 }
             });
             EXPECT_EQ(sum.load(), 4000);
             EXPECT_EQ(Zez_LockDelete(shared), 0);
         }},
        {"StartThreadWithoutAFunction", [] { EXPECT_EQ(Zez_StartThread(nullptr, nullptr), ZEZ_ERR_INVALID_ARG); }},

        // Device events and requests.
        {"EventsWithHugeIds", [] {
             // The results of these four calls are not examined; returning at all is the
             // requirement. The event names are checked at both ends of int, where a plain table
             // index would be out of bounds.
             Zez_VideoCaptureRequestStart(kHuge.c_str(), 640, 480, 15);
             Zez_OnVideoCaptureDidStop(nullptr);
             Zez_OnAudioInputDidStop(nullptr);
             Zez_OnVideoRenderDidReceived(kHuge.c_str(), 0, 1, 1, 0);
             EXPECT_STREQ(Zez_GetEventName(INT_MIN), "ErrorUnknownEvt");
             EXPECT_STREQ(Zez_GetEventName(INT_MAX), "ErrorUnknownEvt");
         }},

        // Device-control functions.
        {"DeviceCallsBeforeInitialise", [] {
             // This relies on the process being fresh: had another case initialised audio or video
             // here, the expected codes would differ.
             refused(Zez_AudioInputStart("VoiceIO", 16000, 1, 1, 1), ZEZ_ERR_AUDIO_NOT_INIT);
             refused(Zez_CameraGetCount(), ZEZ_ERR_VIDEO_NOT_INIT);
             // Address 1 is non-null but must never be dereferenced, so the refusal has to come
             // before the pointer is used.
             refused(Zez_VideoRenderStart(reinterpret_cast<void *>(1), 1), ZEZ_ERR_NO_RENDER_MAP);
         }},
        {"DeviceCallsAfterTerminate", [] {
             // Without a successful start the rest would only repeat the case above, so a failure
             // stops the body here.
             ASSERT_EQ(Zez_AudioInitialize(nullptr), 0);
             ASSERT_EQ(Zez_VideoInitialize(nullptr), 0);
             EXPECT_EQ(Zez_AudioTerminate(), 0);
             EXPECT_EQ(Zez_VideoTerminate(), 0);
             EXPECT_EQ(Zez_AudioTerminate(), 0);
             EXPECT_EQ(Zez_VideoTerminate(), 0);
             refused(Zez_AudioInputStart("VoiceIO", 16000, 1, 1, 1), ZEZ_ERR_AUDIO_NOT_INIT);
             refused(Zez_AudioOutputStop("VoiceIO"), ZEZ_ERR_AUDIO_NOT_INIT);
             refused(Zez_VideoCaptureStart("cam", 640, 480, 15), ZEZ_ERR_VIDEO_NOT_INIT);
         }},
        {"DeviceArguments", [] {
             // Audio is initialised so that the missing-initialise error cannot stand in for the
             // argument errors expected below.
             ASSERT_EQ(Zez_AudioInitialize(nullptr), 0);
             char id[512], name[512];
             refused(Zez_AudioInputGetName(-1, id, name));
             refused(Zez_AudioInputGetName(0, nullptr, nullptr));
             refused(Zez_AudioInputStart(nullptr, 16000, 1, 1, 1));
             refused(Zez_AudioInputStart("VoiceIO", -1, 1, 1, 1));
             refused(Zez_AudioInputStart("VoiceIO", 16000, 1, 7, 1));
             refused(Zez_AudioOutputStart("VoiceIO", 16000, -2));
             // Video is not initialised in this case, yet the argument error is expected:
             // arguments are checked before the state. With good arguments the same function
             // reports ZEZ_ERR_VIDEO_NOT_INIT, as the case above shows.
             refused(Zez_VideoCaptureStart(nullptr, 640, 480, 15));
             refused(Zez_VideoCaptureStart("cam", -640, 480, 15));
             refused(Zez_VideoSnapshot(nullptr, 64, 64, "/tmp/x.jpg"));
             refused(Zez_VideoSnapshot("r", INT_MAX, INT_MAX, "/tmp/x.jpg"));
             refused(Zez_VideoSnapshot("r", 64, 64, nullptr));
             EXPECT_EQ(Zez_AudioTerminate(), 0);
         }},
        {"InitialiseAndTerminateOnEightThreads", [] {
             onEightThreads([](int t) {
                 for (int i = 0; i < 20; i++) {
                     // In each round half the threads initialise and half terminate, and every
                     // thread alternates: thread 0 starts with initialise, thread 1 with
                     // terminate. Terminate must therefore succeed even when nothing was
                     // initialised.
                     if ((i + t) % 2 == 0) {
                         EXPECT_EQ(Zez_AudioInitialize(nullptr), 0);
                         EXPECT_EQ(Zez_VideoInitialize(nullptr), 0);
                     } else {
                         EXPECT_EQ(Zez_AudioTerminate(), 0);
                         EXPECT_EQ(Zez_VideoTerminate(), 0);
                     }
                     // Another thread may change the state between the calls above and this one,
                     // so both answers are right. The camera count depends on the machine, so any
                     // number from 0 up is accepted.
                     int r = Zez_AudioInputGetCount();
                     EXPECT_TRUE(r == 1 || r == ZEZ_ERR_AUDIO_NOT_INIT) << r;
                     r = Zez_CameraGetCount();
                     EXPECT_TRUE(r >= 0 || r == ZEZ_ERR_VIDEO_NOT_INIT) << r;
                 }
             });
             // The threads may leave either state behind, since odd threads finish with
             // initialise. Terminate has to return 0 from both.
             EXPECT_EQ(Zez_AudioTerminate(), 0);
             EXPECT_EQ(Zez_VideoTerminate(), 0);
         }},
    };
    return c;
}

TEST(ZezAbuse, EveryCaseInAProcessOfItsOwn)
{
    // The text must match the suite and name of the test below; renaming that test means changing
    // it here.
    wexo::test::runChildCases("ZezAbuse.Child", cases());
}

TEST(ZezAbuse, Child)
{
    // Uses the same list as the parent test, so a case added to cases() is known to both.
    wexo::test::runChildCase(cases());
}

} // namespace zez_abuse_test
