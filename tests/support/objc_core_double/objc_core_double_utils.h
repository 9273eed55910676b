// The double's tables of WexoUtils, WexoNetworkRequest and MorvDOH.
#pragma once

#include "public_api/objc/wexo_objc_core_net.h"
#include "public_api/objc/wexo_objc_core_utils.h"

#include <vector>

namespace wexo::test {

// Text answers: textFor(entry, "<entry>") (so a test sees which entry answered);
// BOOL and number answers: intFor(entry, 0).
const WexoObjcCoreUtils &objcCoreDoubleUtils();
const WexoObjcCoreDoh &objcCoreDoubleDoh();

// The request double records each request and keeps its handlers for the test to answer.
struct RecordedRequest {
    api::WexoNetworkRequest::TextHandler text;
    api::WexoNetworkRequest::JsonHandler json;
    api::WexoNetworkRequest::FailureHandler failure;
};
const WexoObjcCoreNetworkRequest &objcCoreDoubleNetworkRequest();
std::vector<RecordedRequest> takeRecordedRequests();

} // namespace wexo::test
