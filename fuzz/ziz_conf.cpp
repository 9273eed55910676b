// Feeds bytes to the generated decoders of the conference services (every <op>_end of the
// channel entry, event service, conference management, room entry and instance, bandwidth
// detection and SIP gateway, given any result word) and their record readers: first byte the
// file, then (see the mirrors' fuzz entries) the operation, the result word and the stream.
#include <cstddef>
#include <cstdint>

#include "tests/support/cloud/BandwidthDetectionMirror.h"
#include "tests/support/cloud/ChannelMirror.h"
#include "tests/support/cloud/EventMirror.h"
#include "tests/support/cloud/PLONConfMirror.h"
#include "tests/support/cloud/PLONEMirror.h"
#include "tests/support/cloud/SipGatewayEntryMirror.h"
#include "tests/support/cloud/ploniMirror.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    switch (data[0] % 7) {
    case 0: Channel::mirror::ChannelFuzz(data + 1, size - 1); break;
    case 1: ::Event::mirror::EventFuzz(data + 1, size - 1); break;
    case 2: Conf::mirror::PLONConfFuzz(data + 1, size - 1); break;
    case 3: PLON::mirror::PLONEFuzz(data + 1, size - 1); break;
    case 4: PLON::mirror::ploniFuzz(data + 1, size - 1); break;
    case 5: BandwidthDetection::mirror::BandwidthDetectionFuzz(data + 1, size - 1); break;
    default: SipGatewayEntry::mirror::SipGatewayEntryFuzz(data + 1, size - 1); break;
    }
    return 0;
}
