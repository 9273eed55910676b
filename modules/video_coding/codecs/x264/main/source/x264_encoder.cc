/*
 * Encodes I420 pictures to H.264 through libx264, which is loaded at run time and reached through
 * one table of function pointers shared by the whole process. IsSupported must have succeeded
 * before InitEncode can open an encoder, and Encode also needs a registered callback. Settings
 * live in a packed record that is unpacked, changed and packed again, both at start and on a rate
 * change. Encode feeds one picture in, joins the resulting NAL units without their start codes and
 * hands them to the callback before it returns. A picture of a new size restarts the encoder with
 * the remembered settings.
 */
#include "modules/video_coding/codecs/x264/main/source/x264_encoder.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "modules/audio_processing/apm/external_apm.h"
#include "modules/video_coding/codecs/encoder_settings.h"
#include "modules/video_conversion/interface/video_conversion.h"
#include "platform/q264/q264.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {

constexpr char kLibraryName[] = "libq264.framework/libq264";
// Leaves one byte of the 1024-byte path buffer for the terminator. The library name takes 25
// characters and the slash one, so a directory of up to 997 characters fits.
constexpr size_t kMaxPath = 1023;

struct Library {
    std::mutex mutex;
    void* handle = nullptr;
    bool attempted = false;
    q264_picture_init_t pictureInit = nullptr;
    q264_param_default_preset_t defaultPreset = nullptr;
    q264_param_apply_profile_t applyProfile = nullptr;
    q264_encoder_open_t open = nullptr;
    q264_encoder_parameters_t parameters = nullptr;
    q264_encoder_reconfig_t reconfig = nullptr;
    q264_encoder_encode_t encode = nullptr;
    q264_encoder_close_t close = nullptr;
    // IsSupported resolves close last and stops at the first missing symbol, so a non-null close
    // means that the other pointers are set too. A symbol added to the list must be resolved
    // before it.
    bool Resolved() const { return close != nullptr; }
    // Forgets the pointers before unloading the library, since they would point into unmapped code
    // afterwards. Works on a partly filled table and on an empty one.
    void Clear()
    {
        pictureInit = nullptr;
        defaultPreset = nullptr;
        applyProfile = nullptr;
        open = nullptr;
        parameters = nullptr;
        reconfig = nullptr;
        encode = nullptr;
        close = nullptr;
        if (handle)
            dlclose(handle);
        handle = nullptr;
    }
};

// The local static is built on first use, and the language guarantees that this happens once even
// when several threads arrive together.
Library& Lib()
{
    static Library lib;
    return lib;
}

// Opens the file once, checks what was opened and loads that very file
// (through /proc/self/fd), so no one can swap it between check and load.
void* OpenTrusted(const char* path, std::string& why)
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return nullptr;
    }
    struct stat st;
    void* so = nullptr;
    if (fstat(fd, &st) != 0) {
        why = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
    } else if (st.st_uid != 0 && st.st_uid != geteuid()) {
        why = "owned by another user";
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = "writable by others";
    } else {
        char fdPath[64];
        std::snprintf(fdPath, sizeof(fdPath), "/proc/self/fd/%d", fd);
        // RTLD_NOW makes a library with unresolved functions fail here rather than at a later
        // call, and RTLD_LOCAL keeps its symbols out of the lookup of other libraries. The
        // descriptor can be closed afterwards because the mapping doesn't depend on it.
        so = dlopen(fdPath, RTLD_NOW | RTLD_LOCAL);
        if (!so) {
            const char* e = dlerror();
            why = e ? e : "dlopen failed";
        }
    }
    ::close(fd);
    return so;
}

template <typename F>
bool Resolve(void* so, const char* name, F& out)
{
    out = reinterpret_cast<F>(dlsym(so, name));
    if (!out) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "failed to load x264 func q%s", name + 1);
        return false;
    }
    return true;
}

// Passes the library's messages to the trace: level 0 as error, 1 as warning, the others as state
// info. Text beyond 1023 characters is cut, empty messages are dropped and one trailing newline is
// removed.
void LogFromLibrary(void*, int level, const char* fmt, va_list args)
{
    char text[1024];
    std::vsnprintf(text, sizeof(text), fmt, args);
    size_t n = std::strlen(text);
    if (n == 0)
        return;
    if (text[n - 1] == '\n')
        text[n - 1] = '\0';
    TraceLevel t = level == 0 ? kTraceError : level == 1 ? kTraceWarning : kTraceStateInfo;
    Trace::Add(t, kTraceVideoCoding, -1, "x264-log %s", text);
}

const char* const kPresets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                "medium",    "slow",      "slower",   "veryslow", "placebo"};

// Matches without regard to case and returns the table's own string, so "Fast" gives "fast" and
// the result outlives the caller's buffer. Null, empty and unknown names give null, which lets
// InitLocked try the next source.
const char* KnownPreset(const char* name)
{
    if (!name || !*name)
        return nullptr;
    for (const char* p : kPresets)
        if (strcasecmp(p, name) == 0)
            return p;
    return nullptr;
}

} // namespace

bool X264Encoder::IsSupported(bool force)
{
    Library& lib = Lib();
    std::lock_guard<std::mutex> hold(lib.mutex);
    if (lib.Resolved())
        return true;
    if (lib.attempted && !force)
        return false;
    // Set before the directory is checked, so a call made too early counts as an attempt as well.
    // Once the directory has been set, only a call with force tries again.
    lib.attempted = true;
    const char* dir = apm::SharedLibDir();
    char path[1024];
    if (!dir || dir[0] != '/') {
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "failed to load x264 %s %s", kLibraryName,
                   "(no absolute library directory set)");
        return false;
    }
    if (std::strlen(dir) + 1 + std::strlen(kLibraryName) > kMaxPath) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "failed to load x264 %s %s", kLibraryName,
                   "(library directory too long)");
        return false;
    }
    std::snprintf(path, sizeof(path), "%s/%s", dir, kLibraryName);
    std::string why;
    void* so = OpenTrusted(path, why);
    if (!so) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "failed to load x264 %s %s", path, why.c_str());
        return false;
    }
    // Stored before the symbols are resolved so that Clear can unload the library if one is
    // missing.
    lib.handle = so;
    if (!Resolve(so, "q264_picture_init", lib.pictureInit) ||
        !Resolve(so, "q264_param_default_preset", lib.defaultPreset) ||
        !Resolve(so, "q264_param_apply_profile", lib.applyProfile) ||
        !Resolve(so, "q264_encoder_open", lib.open) || !Resolve(so, "q264_encoder_parameters", lib.parameters) ||
        !Resolve(so, "q264_encoder_reconfig", lib.reconfig) || !Resolve(so, "q264_encoder_encode", lib.encode) ||
        !Resolve(so, "q264_encoder_close", lib.close)) {
        lib.Clear();
        return false;
    }
    Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1, "load x264 success: %s", path);
    return true;
}

// Encoders must be released before this call, because ReleaseLocked closes them through the
// pointer that is cleared here.
void X264Encoder::ResetLibraryForTesting()
{
    Library& lib = Lib();
    std::lock_guard<std::mutex> hold(lib.mutex);
    lib.Clear();
    lib.attempted = false;
}

X264Encoder::X264Encoder() : lock_(CriticalSectionWrapper::CreateCriticalSection("/ruvedor/video/codec/x264"))
{
    // The capacity must start above zero: Encode grows it by doubling, 10 to 20 to 40, and zero
    // would stay zero.
    fragmentation_.SetCapacity(10);
}

X264Encoder::~X264Encoder()
{
    // Has to come before the lock is deleted, since Release takes it.
    Release();
    delete lock_;
}

int32_t X264Encoder::InitEncode(const VideoCodec* s, int cores, uint32_t maxPayload)
{
    // Checked before Release, so unusable settings leave a running encoder as it was.
    if (!UsableEncoderSettings(s, cores))
        return kVcmParameterError;
    int32_t r = Release();
    if (r < 0)
        return r;
    CriticalSectionScoped hold(lock_);
    return InitLocked(s, cores, maxPayload);
}

// Builds the parameter record, opens the encoder and resets the per-stream state. The caller holds
// lock_ and has released the previous encoder, because record_ and encoder_ are overwritten
// without being freed. Each failure after the allocation frees the record again.
int32_t X264Encoder::InitLocked(const VideoCodec* s, int cores, uint32_t maxPayload)
{
    Library& lib = Lib();
    if (!lib.Resolved())
        return kVcmGeneralError;
    record_ = new unsigned char[Q264_PARAM_BYTES]();
    // The preset comes from the settings if known, then from the X264_PRESET environment variable,
    // then falls back to "veryfast".
    const char* preset = KnownPreset(s->encoderPreset);
    if (!preset) {
        const char* env = std::getenv("X264_PRESET");
        preset = KnownPreset(env);
    }
    if (preset)
        Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1, "x264 encoder preset changed to %s", preset);
    else
        preset = "veryfast";
    preset_ = preset;
    if (lib.defaultPreset(record_, preset, "zerolatency") != 0) {
        delete[] record_;
        record_ = nullptr;
        return kVcmGeneralError;
    }
    x264_param_t p;
    int32_t layers = 1;
    q264_unpack(record_, &p, &layers);
    const bool screen = s->mode == 1;
    const uint32_t pixels = static_cast<uint32_t>(s->width) * s->height;
    p.pf_log = LogFromLibrary;
    // This is libx264's value for an unlimited key picture interval, so the interval itself
    // doesn't bring key pictures; they come at the start and on request. Outside screen mode,
    // scene cut detection is turned off below for the same effect.
    p.i_keyint_max = 1073741824;
    p.i_width = s->width;
    p.i_height = s->height;
    p.i_fps_num = s->maxFramerate;
    p.i_fps_den = 1;
    p.i_timebase_num = 1;
    p.i_timebase_den = 90000;
    p.rc.i_rc_method = X264_RC_ABR;
    // With the buffer size equal to the rate, the rate control buffer holds one second of video:
    // 500 kbps gives 500 kbit.
    p.rc.i_bitrate = p.rc.i_vbv_max_bitrate = p.rc.i_vbv_buffer_size = static_cast<int>(s->startBitrateKbps);
    // The limits are taken only as a pair. With qpMin 20 and qpMax 0, the camera defaults 18 to 42
    // apply and the 20 is ignored.
    if (s->qpMin != 0 && s->qpMax != 0) {
        p.rc.i_qp_min = static_cast<int>(s->qpMin);
        p.rc.i_qp_max = static_cast<int>(s->qpMax);
    } else {
        p.rc.i_qp_min = screen ? 26 : 18;
        p.rc.i_qp_max = screen ? 36 : 42;
    }
    const int askedLayers = s->codecSpecific.H264.temporalLayers;
    if (askedLayers > 1) {
        if (askedLayers != 2)
            Trace::Add(kTraceWarning, kTraceVideoCoding, -1,
                       "X264Encoder don't support %d temporal layers, change to 2 t layers.", askedLayers);
        layers = 2;
    }
    if (s->codecSpecific.H264.sliceLimit)
        p.i_slice_max_size = static_cast<int>(maxPayload);
    if (screen) {
        p.i_deblocking_filter_alphac0 = 1;
        p.i_deblocking_filter_beta = 1;
        p.analyse.f_psy_rd = 0.4f;
        p.rc.f_aq_strength = 0.6f;
    } else {
        p.i_scenecut_threshold = 0;
        // The strength grows with the picture area: 640x360 has 230400 pixels and gets 3840.
        p.analyse.i_noise_reduction = static_cast<int>(pixels / 60);
    }
    // Both the core count and the picture size must reach a step. 1280x720 (921600 pixels) gets 4
    // threads with 5 cores but 2 with 4 cores, and 320x240 gets 1 whatever the core count.
    if (cores >= 5 && pixels >= 921600)
        p.i_threads = 4;
    else if (cores >= 3 && pixels >= 307200)
        p.i_threads = 2;
    else
        p.i_threads = 1;
    // Variable-rate input makes libx264 hold every picture back until the
    // next one arrives, so each output would carry the wrong time stamp.
    p.b_vfr_input = 0;
    threads_ = p.i_threads;
    libraryLayers_ = layers;
    // Changes to p reach the encoder only through this call. The profile is applied to the record
    // afterwards, so it acts on the final values.
    q264_pack(record_, &p, layers);
    if (s->codecSpecific.H264.spatialLayers != 1) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "X264Encoder::InitEncode() don't support spatial layers:%d",
                   static_cast<int>(s->codecSpecific.H264.spatialLayers));
        delete[] record_;
        record_ = nullptr;
        return kVcmGeneralError;
    }
    if (s->codecSpecific.H264.profile == 66)
        lib.applyProfile(record_, "baseline");
    Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1,
               "X264Encoder::InitEncode(width:%d, height:%d, framerate:%d, start:%d, max:%d),thread num %d, t layer "
               "num %d, qpmin %d, qpmax %d, profile:%d, preset:%s, mode %d.",
               s->width, s->height, s->maxFramerate, static_cast<int>(s->startBitrateKbps),
               static_cast<int>(s->maxBitrateKbps), p.i_threads, layers, p.rc.i_qp_min, p.rc.i_qp_max,
               static_cast<int>(s->codecSpecific.H264.profile), preset, static_cast<int>(s->mode));
    encoder_ = lib.open(record_);
    if (!encoder_) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "X264Encoder::InitEncode() fails to initialize encoder");
        delete[] record_;
        record_ = nullptr;
        return kVcmGeneralError;
    }
    // Reads the settings back from the open encoder, so that SetRates starts from this record when
    // it changes the rate.
    lib.parameters(encoder_, record_);
    pts_ = 0;
    lastTimeStamp_ = 0;
    keyPictures_ = 0;
    settings_ = *s;
    cores_ = cores;
    maxPayload_ = maxPayload;
    // Only a starting size, 921600 bytes for 640x480; Encode enlarges the buffer when a picture
    // needs more.
    const uint32_t bytes = pixels * 3;
    delete[] encoded_.buffer;
    encoded_.buffer = new uint8_t[bytes];
    encoded_.size = bytes;
    encoded_.length = 0;
    encoded_.completeFrame = 1;
    encoded_.encodedWidth = s->width;
    encoded_.encodedHeight = s->height;
    inited_ = true;
    return 0;
}

// Returns 0 when a picture was delivered or nothing but skipped NAL units came out, 1 when the
// encoder dropped it, and an error code otherwise. The callback runs only for a delivered picture.
int32_t X264Encoder::Encode(const RawImage& image, const CodecSpecificInfo* info, const VideoFrameType* frameTypes)
{
    if (!image.buffer)
        return kVcmParameterError;
    CriticalSectionScoped hold(lock_);
    if (!inited_ || !callback_)
        return kVcmUninitialized;
    Library& lib = Lib();
    if (image.width != settings_.width || image.height != settings_.height) {
        Trace::Add(kTraceWarning, kTraceVideoCoding, -1, "X264 change size %dx%d to %dx%d.", settings_.width,
                   settings_.height, static_cast<int>(image.width), static_cast<int>(image.height));
        ReleaseLocked();
        // ReleaseLocked leaves settings_ alone, so the copy still holds the last rates. A copy is
        // needed because InitLocked stores the new size in settings_ only once it has succeeded.
        VideoCodec s = settings_;
        s.width = static_cast<uint16_t>(image.width);
        s.height = static_cast<uint16_t>(image.height);
        // The full-width values are tested because the casts above cut them to 16 bits: a width of
        // 65536 would become 0.
        if (image.width == 0 || image.height == 0 || image.width > 0xFFFF || image.height > 0xFFFF ||
            InitLocked(&s, cores_, maxPayload_) != 0) {
            ReleaseLocked();
            return kVcmGeneralError;
        }
    }
    // Chroma sides round up for odd sizes. A 6x5 picture has 30 luma bytes and 3x3 chroma planes,
    // so the third plane starts at 30 + 9 = 39.
    const int w = settings_.width, h = settings_.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    if (image.length < static_cast<uint32_t>(CalcBufferSize(kI420, w, h)))
        return kVcmParameterError;   // libx264 would read past the picture

    bool key = frameTypes && frameTypes[0] == kKeyFrame;
    // Loss feedback asks for a key picture at most once per second of 90 kHz time stamps, so a
    // burst of reports doesn't cause a burst of large pictures. A request through frameTypes isn't
    // limited. An RPSI report counts only when its picture id is negative as a signed 64-bit
    // number.
    if (info && (info->codecSpecific.H264.hasReceivedSLI ||
                 (info->codecSpecific.H264.hasReceivedRPSI &&
                  static_cast<int64_t>(info->codecSpecific.H264.pictureIdRPSI) < 0))) {
        if (!haveKeyTimeStamp_ || image.timeStamp - lastKeyTimeStamp_ >= 90000)
            key = true;
    }
    x264_picture_t in, out;
    lib.pictureInit(&in);
    if (key)
        in.i_type = X264_TYPE_IDR;
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    in.img.i_stride[0] = w;
    in.img.i_stride[1] = in.img.i_stride[2] = cw;
    in.img.plane[0] = image.buffer;
    in.img.plane[1] = image.buffer + w * h;
    in.img.plane[2] = image.buffer + w * h + cw * ch;
    // The unsigned difference stays right when the 32-bit time stamp wraps: from 4294967000 to
    // 2704 it is 3000. The signed cast lets a time stamp that steps back lower pts_ instead of
    // adding almost 2^32.
    pts_ += static_cast<int32_t>(image.timeStamp - lastTimeStamp_);
    lastTimeStamp_ = image.timeStamp;
    in.i_pts = pts_;

    x264_nal_t* nals = nullptr;
    int count = 0;
    int r = lib.encode(encoder_, &nals, &count, &in, &out);
    if (r < 0) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "X264 failed to encode frame: %d", r);
        return kVcmGeneralError;
    }
    if (r == 0) {
        // pts_ and lastTimeStamp_ have already moved on, so the next picture's time is still
        // correct after a drop.
        Trace::Add(kTraceInfo, kTraceVideoCoding, -1, "X264 drop frame: %u", image.timeStamp);
        return 1;
    }
    const bool idr = out.i_type == X264_TYPE_IDR;
    if (idr) {
        pictureId_ = 0;
        ++keyPictures_;
    } else {
        // The wrap at 32768 is a multiple of 4, so the four-step priority pattern below runs on
        // unbroken. An IDR picture restarts it at 0.
        pictureId_ = static_cast<uint16_t>((pictureId_ + 1) % 32768);
    }
    encoded_.frameType = idr ? kKeyFrame : kDeltaFrame;
    encoded_.timeStamp = image.timeStamp;
    // The library reports QP plus one: 28 is stored as 27, and a value without a QP becomes 255.
    encoded_.qp = static_cast<uint8_t>(out.i_qpplus1 > 0 ? out.i_qpplus1 - 1 : 255);
    static const int kPriority[4] = {0, 1, 0, 2};
    const int priority = settings_.codecSpecific.H264.temporalLayers == 2 ? kPriority[pictureId_ % 4] : 0;
    bool nonReference = false;
    bool first = true;
    encoded_.length = 0;
    fragmentation_.fragmentationVectorSize = 0;
    int lastType = 0;
    for (int i = 0; i < count; ++i) {
        const x264_nal_t& nal = nals[i];
        if (nal.i_type == NAL_SEI)
            continue;
        // Start codes are stripped because the fragmentation table records where each NAL unit
        // begins and how long it is. A unit with nothing after its start code is skipped.
        const int skip = nal.b_long_startcode ? 4 : 3;
        if (nal.i_payload <= skip)
            continue;
        const uint32_t n = static_cast<uint32_t>(nal.i_payload - skip);
        // The first NAL unit kept decides for the whole picture whether it is marked as
        // non-reference.
        if (first) {
            nonReference = nal.i_ref_idc == 0;
            first = false;
        }
        if (encoded_.length + n > encoded_.size)
            GrowPictureBuffer(encoded_.buffer, encoded_.size, encoded_.length + n);
        if (fragmentation_.fragmentationVectorSize == fragmentation_.fragmentationCapacity)
            fragmentation_.SetCapacity(static_cast<uint16_t>(fragmentation_.fragmentationCapacity * 2));
        const uint16_t f = fragmentation_.fragmentationVectorSize++;
        fragmentation_.fragmentationOffset[f] = encoded_.length;
        fragmentation_.fragmentationLength[f] = n;
        fragmentation_.fragmentationPlType[f] = 0;
        fragmentation_.fragmentationTimeDiff[f] = 0;
        // Bit 0 marks a non-reference picture, bit 6 an IDR picture, and the priority starts at
        // bit 8. Priority 2 on a non-reference picture gives 0x201; an IDR picture used for
        // reference gives 0x40.
        fragmentation_.fragmentationLayer[f] =
            static_cast<uint16_t>((idr ? 0x40 : 0) | priority << 8 | (nonReference ? 1 : 0));
        std::memcpy(encoded_.buffer + encoded_.length, nal.p_payload + skip, n);
        encoded_.length += n;
        lastType = nal.i_type;
    }
    if (encoded_.length == 0) {
        Trace::Add(kTraceWarning, kTraceVideoCoding, -1, "X264Encoder::Encode() skipped one frame %u", image.timeStamp);
        return 0;
    }
    Trace::Add(kTraceDebug, kTraceVideoCoding, -1,
               "X264Encoder::Encode() nal_type %d, length:%d, qp: %d, picture id %d, ts %lld->%lld", lastType,
               static_cast<int>(encoded_.length), static_cast<int>(encoded_.qp), pictureId_,
               static_cast<long long>(out.i_pts), static_cast<long long>(out.i_dts));
    CodecSpecificInfo ci;
    std::memset(&ci, 0, sizeof(ci));
    ci.codecType = kVideoCodecH264SVC;
    ci.codecSpecific.H264.pictureId = 0xFFFF;
    ci.codecSpecific.H264.layerSyncInfo = settings_.codecSpecific.H264.sliceLimit ? 0 : 2;
    ci.codecSpecific.H264.layerIndex = 0;
    // Runs with lock_ held, so the callback must not wait for another thread that is calling into
    // this encoder. The buffer and the table are reused by the next picture, so a receiver that
    // needs them longer has to copy them.
    callback_->Encoded(encoded_, &ci, &fragmentation_);
    if (idr) {
        lastKeyTimeStamp_ = image.timeStamp;
        haveKeyTimeStamp_ = true;
    }
    // The callback receives encoded_ by non-const reference and may have changed it, so the fields
    // are put back for the next picture.
    fragmentation_.fragmentationVectorSize = 0;
    encoded_.length = 0;
    encoded_.encodedWidth = settings_.width;
    encoded_.encodedHeight = settings_.height;
    encoded_.timeStamp = 0;
    encoded_.frameType = kDeltaFrame;
    return 0;
}

int32_t X264Encoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback)
{
    CriticalSectionScoped hold(lock_);
    callback_ = callback;
    return 0;
}

// Changes the bit rate of the running encoder without a restart. The frame rate isn't written to
// the record; it is kept in settings_ and takes effect when InitLocked next runs with them.
int32_t X264Encoder::SetRates(uint32_t kbps, uint32_t frameRate)
{
    CriticalSectionScoped hold(lock_);
    if (!inited_)
        return kVcmUninitialized;
    if (frameRate == 0)
        return kVcmParameterError;
    x264_param_t p;
    int32_t layers;
    q264_unpack(record_, &p, &layers);
    p.rc.i_bitrate = p.rc.i_vbv_max_bitrate = p.rc.i_vbv_buffer_size = static_cast<int>(kbps);
    q264_pack(record_, &p, layers);
    if (Lib().reconfig(encoder_, record_) != 0) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "X264Encoder::SetRates() bitrate %d fps %d failed",
                   static_cast<int>(kbps), static_cast<int>(frameRate));
        return kVcmGeneralError;
    }
    // Remembered so that a restart after a size change continues at the current rate rather than
    // the one given to InitEncode. The frame rate is capped at 255 to fit its 8-bit field.
    settings_.startBitrateKbps = kbps;
    settings_.maxFramerate = static_cast<uint8_t>(frameRate > 255 ? 255 : frameRate);
    return 0;
}

int32_t X264Encoder::Release()
{
    CriticalSectionScoped hold(lock_);
    ReleaseLocked();
    return 0;
}

// The caller holds lock_. Can be called repeatedly or after a failed start, since each pointer is
// cleared once freed. settings_ and the callback are kept, which the restart in Encode relies on.
void X264Encoder::ReleaseLocked()
{
    delete[] encoded_.buffer;
    encoded_.buffer = nullptr;
    encoded_.size = encoded_.length = 0;
    if (encoder_)
        Lib().close(encoder_);
    encoder_ = nullptr;
    delete[] record_;
    record_ = nullptr;
    inited_ = false;
}

} // namespace ruvedor
