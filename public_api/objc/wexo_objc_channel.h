// The C++ objects behind the channel and its participants, and the tables of
// the core calls they make (the landed calls by default; a test installs its
// own). Objective-C++ only; not installed.
#pragma once

#include "public_api/objc/wexo_objc_core_participant.h"
#include "public_api/objc/wexo_objc_core_channel.h"

#import "public_api/objc/WexoChannel.h"
#import "public_api/objc/WexoChannelParticipant.h"

#include "public_api/objc/wexo_objc_engine.h"
#include "public_api/objc/wexo_objc_media.h"
#include "public_api/objc/wexo_objc_params.h"
#include "public_api/wexo_channel.h"
#include "public_api/wexo_channel_participant.h"

#include <memory>
#include <vector>


@interface UserInfo (Core)
- (instancetype)initWithCore:(std::shared_ptr<wexo::api::UserInfo>)core;
- (std::shared_ptr<wexo::api::UserInfo> &)core;
@end
@interface WexoChannelParticipant (Core)
+ (WexoChannelParticipant *)wrap:(const wexo::objc::CppParticipant &)participant;
- (const wexo::objc::CppParticipant &)core;
@end
@interface WexoChannel (Core)
+ (WexoChannel *)wrap:(const std::shared_ptr<wexo::api::WexoChannel> &)channel;
- (const std::shared_ptr<wexo::api::WexoChannel> &)core;
@end
