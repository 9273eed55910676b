// The one object that implements all ten sub-interfaces of an engine, its
// bases built in this order and destroyed in reverse.
#pragma once

#include "video_engine/include/vie_base.h"
#include "video_engine/vie_base_impl.h"
#include "video_engine/vie_capture_impl.h"
#include "video_engine/vie_codec_impl.h"
#include "video_engine/vie_encryption_impl.h"
#include "video_engine/vie_external_codec_impl.h"
#include "video_engine/vie_file_impl.h"
#include "video_engine/vie_image_process_impl.h"
#include "video_engine/vie_network_impl.h"
#include "video_engine/vie_render_impl.h"
#include "video_engine/vie_rtp_rtcp_impl.h"

namespace ruvedor {

// ViEBaseImpl must stay the first base: it provides the shared data that the other implementations
// receive in their constructors, and being destroyed last it outlives them. VideoEngine is a base
// as well, so that the engine can be handed out and deleted through that type.
class VideoEngineImpl : public ViEBaseImpl,
                        public ViECodecImpl,
                        public ViECaptureImpl,
                        public ViEEncryptionImpl,
                        public ViEFileImpl,
                        public ViEImageProcessImpl,
                        public ViENetworkImpl,
                        public ViERenderImpl,
                        public ViERTP_RTCPImpl,
                        public ViEExternalCodecImpl,
                        public VideoEngine {
public:
    // Initializers run in the order of the base list, not in the order written here, so a new
    // sub-interface belongs in both lists, after ViEBaseImpl. ViEBaseImpl is default-constructed
    // before shared_data() is first called.
    VideoEngineImpl()
        : ViECodecImpl(shared_data()),
          ViECaptureImpl(shared_data()),
          ViEEncryptionImpl(shared_data()),
          ViEFileImpl(shared_data()),
          ViEImageProcessImpl(shared_data()),
          ViENetworkImpl(shared_data()),
          ViERenderImpl(shared_data()),
          ViERTP_RTCPImpl(shared_data()),
          ViEExternalCodecImpl(shared_data())
    {
    }
    ~VideoEngineImpl() override {}
};

} // namespace ruvedor
