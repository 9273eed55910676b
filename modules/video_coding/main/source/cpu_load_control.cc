#include "modules/video_coding/main/source/cpu_load_control.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/appinfo/app_info.h"
#include "platform/datadir/data_dir.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

char g_cpu_file_path[1024] = "";

namespace {

const char kSgdFile[] = "SgdParameters";

} // namespace

float CpuLoadControl::DeviceCapacity(const char* name)
{
    if (!name)
        return 0;
    float v = 0;
    if (const char* p = std::strstr(name, "iPhone")) {
        char c = p[6];
        v = c == '3' ? 500000.0f : c == '4' ? 4096000.0f : c == '5' ? 10000000.0f : c >= '6' ? 20000000.0f : 0;
    } else if (const char* q = std::strstr(name, "iPad")) {
        char c = q[4];
        v = c == '1' ? 500000.0f : c == '2' ? 4096000.0f : c == '3' ? 6144000.0f : 10000000.0f;
    } else if (const char* r = std::strstr(name, "iPod")) {
        char c = r[4];
        v = c == '4' ? 500000.0f : c == '5' ? 4096000.0f : c > '5' ? 10000000.0f : 0;
    }
    return v * 1.3f;
}

CpuLoadControl::CpuLoadControl(TickTimeBase* clock)
    : lock_(CriticalSectionWrapper::CreateCriticalSection("CpuLoadControl")), clock_(clock)
{
    char model[256];
    capacity_ = Papp_GetModel(model, sizeof(model)) == 0 ? DeviceCapacity(model) : 0;
}

CpuLoadControl::~CpuLoadControl()
{
    if (initialised_ && enabled_) {
        char path[1200];
        FilePath(path, sizeof(path));
        if (FILE* f = std::fopen(path, "w")) {
            std::fprintf(f, "%g %g %g %g", theta_[0], theta_[1], theta_[2], theta_[3]);
            std::fclose(f);
        }
        Trace::Add(kTraceStateInfo, kTraceVideo, -1, "sgd parameters saved to file:%f,%f,%f,%f", theta_[0],
                   theta_[1], theta_[2], theta_[3]);
    }
}

void CpuLoadControl::FilePath(char* out, size_t size)
{
    const char* dir = g_cpu_file_path[0] ? g_cpu_file_path : Pdata_GetDir();
    std::snprintf(out, size, "%s/%s", dir, kSgdFile);
}

void CpuLoadControl::Reset()
{
    CriticalSectionScoped l(*lock_);
    for (float& t : theta_)
        t = -1;
    initialised_ = false;
    skipNextReport_ = true;
    encodeLoad_ = decodeLoad_ = cameraLoad_ = 0;
    encodeWidth_ = encodeHeight_ = 0;
}

bool CpuLoadControl::Enable(bool enable)
{
    enabled_ = enable;
    return enabled_;
}

void CpuLoadControl::RegisterObserver(CpuOverLoadObserver* observer)
{
    observer_ = observer;
    if (observer_)
        observer_->MaxDecodeThroughput(capacity_ * 0.8f * 2.75f);
}

void CpuLoadControl::SetTargetProcessCpuLoad(int load)
{
    if (load >= 1 && load <= 99)
        targetProcessLoad_ = std::min(load, 80);
    else
        enabled_ = false;
}

void CpuLoadControl::SetTargetOverallCpuLoad(int load)
{
    if (load >= 1 && load <= 100)
        targetOverallLoad_ = std::min(std::max(load, targetProcessLoad_), 85);
    else
        enabled_ = false;
}

void CpuLoadControl::UpdateEncodeState(float load)
{
    CriticalSectionScoped l(*lock_);
    encodeLoad_ = load;
}

void CpuLoadControl::UpdateDecodeState(float load)
{
    CriticalSectionScoped l(*lock_);
    decodeLoad_ = load;
}

void CpuLoadControl::UpdateCameraState(float load)
{
    CriticalSectionScoped l(*lock_);
    cameraLoad_ = load;
}

void CpuLoadControl::UpdateResolution(uint16_t width, uint16_t height)
{
    CriticalSectionScoped l(*lock_);
    encodeWidth_ = width;
    encodeHeight_ = height;
}

float CpuLoadControl::Headroom() const
{
    // Decoding a pixel costs 1 / 2.75 and capturing one 1 / 18 of encoding it.
    float k = codecType_ == kVideoCodecVP8 ? 1.1f : 1.0f;
    return k * (capacity_ - decodeLoad_ * 1e7f / 2.75f - cameraLoad_ * 1e7f / 18.0f);
}

int CpuLoadControl::CpuLimitedMaxFps()
{
    CriticalSectionScoped l(*lock_);
    if (!enabled_ || capacity_ == 0 || encodeWidth_ == 0 || encodeHeight_ == 0)
        return 30;
    return static_cast<int>(Headroom() / (static_cast<float>(encodeWidth_) * encodeHeight_));
}

float CpuLoadControl::CpuLimitedEncodeState()
{
    CriticalSectionScoped l(*lock_);
    if (!enabled_ || capacity_ == 0)
        return 0;
    return Headroom();
}

bool CpuLoadControl::IsDecodeUseTooMuch(float& encode, float& decode)
{
    CriticalSectionScoped l(*lock_);
    if (encodeLoad_ == 0 || decodeLoad_ >= 2 * encodeLoad_) {
        encode = encodeLoad_ * 1e7f;
        decode = decodeLoad_ * 1e7f;
        return true;
    }
    return false;
}

bool CpuLoadControl::IsCameraUseTooMuch()
{
    CriticalSectionScoped l(*lock_);
    return cameraLoad_ > 5 * (encodeLoad_ + decodeLoad_ / 3) && cameraLoad_ * 1e7f > 2 * capacity_;
}

void CpuLoadControl::CpuOverLoadCallback(int level)
{
    if (enabled_ && observer_)
        observer_->CpuOverloadCallback(level);
}

void CpuLoadControl::UpdateParameters(int process, int media, int overall)
{
    CriticalSectionScoped l(*lock_);
    if (skipNextReport_) {
        skipNextReport_ = false;
        return;
    }
    Trace::Add(kTraceStateInfo, kTraceVideo, -1, "Cpu Load Measured process:%d,media:%d", process, media);
    if (process + media + overall == 0)
        return;
    if (!initialised_) {
        if (!InitParametersFromFile(process + media))
            InitParametersFromModel(process, media);
        if (!initialised_ || theta_[2] == 0)
            return;
        float v = (targetProcessLoad_ - theta_[0] - theta_[3] * cameraLoad_) * 0.8f * 1e7f / theta_[2];
        if (v < 0)
            v = targetProcessLoad_ * 0.2f * 1e7f / theta_[2];
        if (observer_)
            observer_->MaxDecodeThroughput(v);
        return;
    }
    if (overall > 95)
        return;
    float r = theta_[0] + theta_[1] * encodeLoad_ + theta_[2] * decodeLoad_ + theta_[3] * cameraLoad_ -
              static_cast<float>(process + media);
    Trace::Add(kTraceInfo, kTraceVideo, -1, "Cpu Load Measured:%d,Estimated:%d", process + media,
               static_cast<int>(r + process + media));
    float g = 0.002f * r * std::fabs(r);
    theta_[0] -= g;
    theta_[1] -= encodeLoad_ * g;
    theta_[2] -= decodeLoad_ * g;
    theta_[3] -= cameraLoad_ * g;
    if (theta_[0] < 0 || theta_[1] < 0 || theta_[2] < 0 || theta_[3] < 0)
        InitParametersFromModel(process, media);
    Trace::Add(kTraceStateInfo, kTraceVideo, -1, "sgd:%f,%f,%f,%f,%f", theta_[0], theta_[1], theta_[2], theta_[3],
               r);
}

bool CpuLoadControl::InitParametersFromFile(int measuredLoad)
{
    char path[1200];
    FilePath(path, sizeof(path));
    FILE* f = std::fopen(path, "r");
    if (!f)
        return false;
    float t[4];
    int n = std::fscanf(f, "%f %f %f %f", &t[0], &t[1], &t[2], &t[3]);
    std::fclose(f);
    if (n != 4)
        return false;   // an unreadable file starts the model from its analytic form
    for (int i = 0; i < 4; ++i)
        theta_[i] = t[i];
    if (t[0] < 0 || t[1] < 0 || t[2] < 0 || t[3] < 0 || !std::isfinite(t[0] + t[1] + t[2] + t[3]))
        return false;
    float predicted = t[0] + t[1] * encodeLoad_ + t[2] * decodeLoad_ + t[3] * cameraLoad_;
    if (!(std::fabs(predicted - measuredLoad) < 5))
        return false;
    initialised_ = true;
    Trace::Add(kTraceStateInfo, kTraceVideo, -1, "sgd init from file:%f,%f,%f,%f", t[0], t[1], t[2], t[3]);
    return true;
}

void CpuLoadControl::InitParametersFromModel(int process, int media)
{
    float s = decodeLoad_ / 1.5f + encodeLoad_ + cameraLoad_;
    if (s == 0)
        return;
    float load = static_cast<float>(process + media);
    if (media == 0) {
        theta_[0] = load / (0.5f * s + 1);
        theta_[1] = (load - theta_[0]) / s;
        theta_[2] = theta_[1] / 1.5f;
        theta_[3] = theta_[1];
    } else {
        float d = decodeLoad_ / 3 + encodeLoad_;
        if (d == 0)
            return;   // only the camera loads the processor: nothing to scale by
        theta_[1] = (process - process / (5 * d + 1)) / d;
        theta_[2] = theta_[1] / 3;
        theta_[3] = 2 * theta_[1] / 15;
        theta_[0] = load - encodeLoad_ * theta_[1] - decodeLoad_ * theta_[2] - cameraLoad_ * theta_[3];
    }
    initialised_ = true;
    Trace::Add(kTraceStateInfo, kTraceVideo, -1, "sgd init from model:%f,%f,%f,%f", theta_[0], theta_[1],
               theta_[2], theta_[3]);
}

void CpuLoadControl::Parameters(float theta[4]) const
{
    CriticalSectionScoped l(*lock_);
    for (int i = 0; i < 4; ++i)
        theta[i] = theta_[i];
}

} // namespace ruvedor
