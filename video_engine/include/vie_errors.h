// Last-error codes of the video engine, read with ViEBase::LastError.
#pragma once

namespace ruvedor {

enum ViEErrors {
    kViENotInitialized = 21000,            // the engine's Init has not run
    kViEReleasedTooOften = 21004,          // a sub-interface released more often than taken
    kViEBaseObserverAlreadyRegistered = 21010,
    kViEBaseObserverNotRegistered = 21011,
    kViECaptureDeviceAlreadyAllocated = 21306,
    kViECaptureDeviceMaxNoDevicesAllocated = 21307,
    kViECaptureDeviceUnknownError = 21310,
    kViEFileMaxNoOfFilesOpened = 21405,
    kViEFileUnknownError = 21419,
};

} // namespace ruvedor
