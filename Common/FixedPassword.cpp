// The store password setting (inc/Common/Pbe.h).
#include <mutex>
#include <string>

#include "Common/Pbe.h"

namespace Common {

namespace {

// Built-in default; apps that need their own set it with setFixedPassword.
const char kDefaultFixedPassword[] = "640519";

struct FixedPassword {
    std::mutex mu;
    std::string value = kDefaultFixedPassword;
};

FixedPassword& fixedPassword()
{
    static FixedPassword* p = new FixedPassword; // read by threads that may outlive static destruction
    return *p;
}

} // namespace

void setFixedPassword(const String& password)
{
    FixedPassword& p = fixedPassword();
    int len = 0;
    const char* data = password.getData(len, 0);
    std::lock_guard<std::mutex> l(p.mu);
    p.value.assign(data ? data : "", data ? size_t(len) : 0);
}

String getFixedPassword()
{
    FixedPassword& p = fixedPassword();
    std::lock_guard<std::mutex> l(p.mu);
    return String(p.value.data(), int(p.value.size()));
}

} // namespace Common
