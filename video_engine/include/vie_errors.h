// Last-error codes of the video engine, read with ViEBase::LastError.
#pragma once

namespace ruvedor {

enum ViEErrors {
    kViENotInitialized = 21000,            // the engine's Init has not run
    kViEReleasedTooOften = 21004,          // a sub-interface released more often than taken
    kViEBaseObserverAlreadyRegistered = 21010,
    kViEBaseObserverNotRegistered = 21011,
    kViECodecInvalidArgument = 21100,      // no codec at that list number
    kViECodecObserverAlreadyRegistered = 21101,
    kViECodecObserverNotRegistered = 21102,
    kViECodecInvalidCodec = 21103,
    kViECodecInvalidChannelId = 21104,
    kViECodecReceiveOnlyChannel = 21106,
    kViECodecUnknownError = 21107,
    kViECodecEncoderNotSupported = 21108,
    kViECodecSpeedNotMeasured = 21109,
    kViECaptureDeviceAlreadyAllocated = 21306,
    kViECaptureDeviceMaxNoDevicesAllocated = 21307,
    kViECaptureDeviceUnknownError = 21310,
    kViEFileMaxNoOfFilesOpened = 21405,
    kViEFileUnknownError = 21419,
};

} // namespace ruvedor
