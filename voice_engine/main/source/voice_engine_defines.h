// Error codes, trace ids and limits shared by the voice engine's parts.
#pragma once

#include <cstdint>

namespace ruvedor {

// Last-error codes.
enum {
    VE_CHANNEL_NOT_VALID = 23002,
    VE_FUNC_NOT_SUPPORTED = 23003,
    VE_INVALID_LISTNR = 23004,
    VE_INVALID_ARGUMENT = 23005,
    VE_INVALID_PORT_NMBR = 23006,
    VE_INVALID_PLFREQ = 23008,
    VE_INVALID_PLTYPE = 23009,
    VE_ALREADY_LISTENING = 23012,
    VE_CHANNEL_NOT_CREATED = 23013,
    VE_ALREADY_SENDING = 23018,
    VE_INVALID_IP_ADDRESS = 23019,
    VE_ALREADY_PLAYING = 23020,
    VE_NOT_INITED = 23026,
    VE_NOT_SENDING = 23027,
    VE_STOP_RECORDING_FAILED = 23030,
    VE_STILL_PLAYING_PREV_DTMF = 23036,
    VE_EXTERNAL_TRANSPORT_ENABLED = 23029,
    VE_LOUDSPEAKER_STATUS_FAILED = 23061,
    VE_CANNOT_SET_SEND_CODEC = 23084,
    VE_INVALID_OPERATION = 23088,
    VE_CPU_INFO_ERROR = 23089,
    VE_SOUNDCARD_ERROR = 23090,
    VE_RTCP_ERROR = 23087,
    VE_APM_ERROR = 23097,
    VE_CANNOT_START_PLAYOUT = 23100,
    VE_SOCKETS_NOT_INITED = 23101,
    VE_DESTINATION_NOT_INITED = 23104,
    VE_ALREADY_INITED = 23112,
    VE_MIC_NOT_AVAILABLE = 23204,
    VE_SPEAKER_NOT_AVAILABLE = 23205,
    VE_CANNOT_RETRIEVE_DEVICE_NAME = 23213,
    VE_INTERFACE_NOT_FOUND = 23216,
    VE_SEND_DTMF_FAILED = 23224,
    VE_PLAY_UNDEFINED_SC_ERR = 23301,
    VE_UNDEFINED_SC_ERR = 23309,
    VE_REC_UNDEFINED_SC_ERR = 23310,
    VE_THREAD_ERROR = 23311,
    VE_BAD_FILE = 23316,
    VE_BAD_ARGUMENT = 23321,
    VE_NO_MEMORY = 23324,
    VE_RTP_RTCP_MODULE_ERROR = 23326,
    VE_AUDIO_CODING_MODULE_ERROR = 23327,
    VE_AUDIO_DEVICE_MODULE_ERROR = 23328,
    VE_CANNOT_STOP_RECORDING = 23330,
    VE_CANNOT_STOP_PLAYOUT = 23331,
    VE_CANNOT_INIT_CHANNEL = 23332,
    VE_CANNOT_REMOVE_CONF_CHANNEL = 23335,
    VE_CHANNEL_ALREADY_CONNECTED = 23336
};

namespace voe {
enum { kVoiceEngineMaxNumOfChannels = 32 };
} // namespace voe

// Trace id of a voice line: instance id × 65536 + channel id, 99 for the
// engine itself (channel -1).
inline int32_t VoEId(uint32_t instanceId, int32_t channelId)
{
    if (channelId == -1)
        return static_cast<int32_t>((instanceId << 16) + 99);
    return static_cast<int32_t>((instanceId << 16) + static_cast<uint32_t>(channelId));
}

// Module id of a channel's modules: the same number.
inline int32_t VoEModuleId(uint32_t instanceId, int32_t channelId) { return VoEId(instanceId, channelId); }

} // namespace ruvedor
