// Last-error codes of the video engine, read with ViEBase::LastError.
#pragma once

namespace ruvedor {

enum ViEErrors {
    kViENotInitialized = 21000,            // the engine's Init has not run
    kViEBaseVoEFailure = 21001,            // the voice engine link or a voice channel refused
    kViEBaseChannelCreationFailed = 21002,
    kViEBaseInvalidChannelId = 21003,
    kViEReleasedTooOften = 21004,          // a sub-interface released more often than taken
    kViEBaseInvalidArgument = 21005,
    kViEBaseAlreadySending = 21006,
    kViEBaseNotSending = 21007,
    kViEBaseReceiveOnlyChannel = 21008,
    kViEBaseObserverAlreadyRegistered = 21010,
    kViEBaseObserverNotRegistered = 21011,
    kViEBaseUnknownError = 21012,
    kViECodecInvalidArgument = 21100,      // no codec at that list number
    kViECodecObserverAlreadyRegistered = 21101,
    kViECodecObserverNotRegistered = 21102,
    kViECodecInvalidCodec = 21103,
    kViECodecInvalidChannelId = 21104,
    kViECodecReceiveOnlyChannel = 21106,
    kViECodecUnknownError = 21107,
    kViECodecEncoderNotSupported = 21108,
    kViECodecSpeedNotMeasured = 21109,
    kViERenderInvalidRenderId = 21200,     // no renderer, channel or frame provider with that id
    kViERenderAlreadyExists = 21201,
    kViERenderInvalidFrameFormat = 21202,
    kViERenderUnknownError = 21203,        // the manager, the renderer or its module refused
    kViECaptureDeviceAlreadyConnected = 21300,   // the channel has its one source already
    kViECaptureDeviceDoesNotExist = 21301,
    kViECaptureDeviceInvalidChannelId = 21302,   // no such channel, or a receive-only one
    kViECaptureDeviceNotConnected = 21303,
    kViECaptureDeviceNotStarted = 21304,
    kViECaptureDeviceAlreadyStarted = 21305,
    kViECaptureDeviceAlreadyAllocated = 21306,
    kViECaptureDeviceMaxNoDevicesAllocated = 21307,
    kViECaptureObserverAlreadyRegistered = 21308,
    kViECaptureDeviceObserverNotRegistered = 21309,
    kViECaptureDeviceUnknownError = 21310,        // the device or its module refused
    kViEFileInvalidChannelId = 21400,       // no such channel or capture device
    kViEFileInvalidArgument = 21401,       // a picture that is not I420
    kViEFileAlreadyRecording = 21402,
    kViEFileVoENotSet = 21403,              // audio asked for without SetVoiceEngine
    kViEFileNotRecording = 21404,
    kViEFileMaxNoOfFilesOpened = 21405,
    kViEFileNotPlaying = 21406,             // no file player with that id
    kViEFileObserverAlreadyRegistered = 21407,
    kViEFileObserverNotRegistered = 21408,
    kViEFileInputAlreadyConnected = 21409,  // the channel has a capture device or file
    kViEFileNotConnected = 21410,
    kViEFileVoEFailure = 21411,             // the voice engine refused the file's sound
    kViEFileSetRenderTimeoutError = 21412,     // no renderer for the channel
    kViEFileInvalidFile = 21413,
    kViEFileInvalidCapture = 21414,
    kViEFileSetRenderTimeoutImage = 21415,
    kViEFileSetCaptureImageError = 21416,      // no capture device with that id
    kViEFileInvalidCaptureImage = 21417,
    kViEFileSetStartImageError = 21418,
    kViEFileUnknownError = 21419,
    kViENetworkInvalidChannelId = 21500,
    kViENetworkAlreadyReceiving = 21501,
    kViENetworkLocalReceiverNotSet = 21502,   // the channel could not report its local receiver
    kViENetworkAlreadySending = 21503,
    kViENetworkSendDestinationNotSet = 21504,
    kViENetworkInvalidArgument = 21505,
    kViENetworkNotSupported = 21508,
    kViENetworkObserverAlreadyRegistered = 21509,
    kViENetworkObserverNotRegistered = 21510,
    kViENetworkUnknownError = 21511,          // the channel or the socket layer refused
    kViERtpRtcpInvalidArgument = 21505,     // application RTP extension data too long or missing
    kViERtpRtcpInvalidChannelId = 21600,    // no channel (or no encoder) with that number
    kViERtpRtcpAlreadySending = 21601,
    kViERtpRtcpRtcpDisabled = 21603,
    kViERtpRtcpObserverAlreadyRegistered = 21604,
    kViERtpRtcpObserverNotRegistered = 21605,
    kViERtpRtcpUnknownError = 21606,        // the channel or encoder refused
    kViEEncryptionInvalidChannelId = 21700,
    kViEEncryptionUnknownError = 21703,   // the channel refused to install or remove it
    kViEImageProcessInvalidChannelId = 21800,
    kViEImageProcessInvalidCaptureId = 21801,
    kViEImageProcessFilterExists = 21802,
    kViEImageProcessFilterDoesNotExist = 21803,
    kViEImageProcessAlreadyEnabled = 21804,
    kViEImageProcessAlreadyDisabled = 21805,
};

} // namespace ruvedor
