#include "tests/support/objc_core_double/objc_core_double.h"

namespace wexo::test {

ObjcCoreDouble &ObjcCoreDouble::instance()
{
    static ObjcCoreDouble d;
    return d;
}

void ObjcCoreDouble::reset()
{
    std::lock_guard<std::mutex> lock(mu_);
    calls_.clear();
    ints_.clear();
    texts_.clear();
}

void ObjcCoreDouble::record(const std::string &line)
{
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(line);
}

std::vector<std::string> ObjcCoreDouble::take()
{
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    out.swap(calls_);
    return out;
}

std::vector<std::string> ObjcCoreDouble::calls()
{
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
}

void ObjcCoreDouble::setInt(const std::string &name, int64_t value)
{
    std::lock_guard<std::mutex> lock(mu_);
    ints_[name] = value;
}

int64_t ObjcCoreDouble::intFor(const std::string &name, int64_t dflt)
{
    std::lock_guard<std::mutex> lock(mu_);
    auto it = ints_.find(name);
    return it == ints_.end() ? dflt : it->second;
}

void ObjcCoreDouble::setText(const std::string &name, std::optional<std::string> value)
{
    std::lock_guard<std::mutex> lock(mu_);
    texts_[name] = std::move(value);
}

std::optional<std::string> ObjcCoreDouble::textFor(const std::string &name, std::optional<std::string> dflt)
{
    std::lock_guard<std::mutex> lock(mu_);
    auto it = texts_.find(name);
    return it == texts_.end() ? dflt : it->second;
}

std::string q(const std::optional<std::string> &text)
{
    return text ? "\"" + *text + "\"" : "nil";
}

std::string q(const char *text)
{
    return text ? "\"" + std::string(text) + "\"" : "nil";
}

std::string q(const std::string &text)
{
    return "\"" + text + "\"";
}

} // namespace wexo::test
