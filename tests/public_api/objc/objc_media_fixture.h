// The fixture of the media, channel and bridge classes' tests: the double's
// tables installed, its lines and answers forgotten before and after each test.
#pragma once

#import <Foundation/Foundation.h>

#include "tests/support/objc_core_double/objc_core_double.h"
#include "tests/support/objc_core_double/objc_core_double_media.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace wexo::test {

class ObjcMediaTest : public testing::Test {
protected:
    void SetUp() override { forget(); }
    void TearDown() override { forget(); }
    static void forget()
    {
        ObjcCoreDouble::instance().reset();
        ObjcAnswers::instance().reset();
    }
    static std::vector<std::string> lines() { return ObjcCoreDouble::instance().take(); }

    // One selector and the one line it must record.
    struct Row {
        const char *line;
        std::function<void()> call;
    };
    static void expectRows(const std::vector<Row> &rows)
    {
        for (const auto &r : rows) {
            r.call();
            EXPECT_THAT(lines(), testing::ElementsAre(r.line)) << r.line;
        }
    }

    Installed<objc::WexoObjcCoreCanvas> canvas_{objc::setWexoObjcCoreCanvas, &objcCoreDoubleCanvas()};
    Installed<objc::WexoObjcCoreMediaDevice> device_{objc::setWexoObjcCoreMediaDevice, &objcCoreDoubleMediaDevice()};
    Installed<objc::WexoObjcCoreScreenSharing> sharing_{objc::setWexoObjcCoreScreenSharing,
                                                        &objcCoreDoubleScreenSharing()};
    Installed<objc::WexoObjcCoreAdvanced> advanced_{objc::setWexoObjcCoreAdvanced, &objcCoreDoubleAdvanced()};
    Installed<objc::WexoObjcCoreParticipant> participant_{objc::setWexoObjcCoreParticipant,
                                                          &objcCoreDoubleParticipant()};
    Installed<objc::WexoObjcCoreChannel> channel_{objc::setWexoObjcCoreChannel, &objcCoreDoubleChannel()};
    Installed<objc::WexoObjcCoreParams> params_{objc::setWexoObjcCoreParams, &objcCoreDoubleParams()};
    Installed<objc::WexoObjcCoreZez> zez_{objc::setWexoObjcCoreZez, &objcCoreDoubleZez()};
    Installed<objc::WexoObjcCoreFacade> facade_{objc::setWexoObjcCoreFacade, &objcCoreDoubleFacade()};
    Installed<objc::WexoObjcCoreConfBridge> bridge_{objc::setWexoObjcCoreConfBridge, &objcCoreDoubleConfBridge()};
};

// UTF-8 of a few non-ASCII texts the rows use.
inline const char *kCafe = "caf\xc3\xa9";      // café
inline const char *kMeeting = "\xe4\xbc\x9a";   // 会
inline NSString *ns(const char *utf8)
{
    return [NSString stringWithUTF8String:utf8];
}

// A text for the checks ("<nil>" for nil).
inline std::string u8(NSString *s)
{
    return s ? std::string([s UTF8String]) : "<nil>";
}

} // namespace wexo::test

#define EXPECT_NSEQ(a, b) EXPECT_EQ(wexo::test::u8(a), wexo::test::u8(b))
