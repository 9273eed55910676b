// Feeds bytes to the generated Account, Content and Endpoint decoders (every <op>_end, given any
// result word), their record readers and the argument readers of the P2pEndpoint, ClientEx and
// MessageReceiver skeletons: first byte the module, then (see the mirrors' fuzz entries) the
// operation, the result word and the stream.
#include <cstddef>
#include <cstdint>

#include "tests/support/cloud/AccountPub1Mirror.h"
#include "tests/support/cloud/ClientPubMirror.h"
#include "tests/support/cloud/ContentPubMirror.h"
#include "tests/support/cloud/EndpointPubMirror.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    switch (data[0] % 4) {
    case 0: Account::mirror::AccountPub1Fuzz(data + 1, size - 1); break;
    case 1: Content::mirror::ContentPubFuzz(data + 1, size - 1); break;
    case 2: Endpoint::mirror::EndpointPubFuzz(data + 1, size - 1); break;
    default: Client::mirror::ClientPubFuzz(data + 1, size - 1); break;
    }
    return 0;
}
