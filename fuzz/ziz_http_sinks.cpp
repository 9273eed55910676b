// Feeds bytes to the HTTP sinks' request reader and, for a whole request, its multipart reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/cloud/conf/http_sinks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    cloudtest::conf::HttpSinks::Request r;
    if (cloudtest::conf::HttpSinks::parse(text, r) == 0) {
        std::vector<cloudtest::conf::HttpSinks::Part> parts;
        cloudtest::conf::HttpSinks::parseMultipart(r.headers["content-type"], r.body, parts);
    }
    // The body alone under a fixed boundary, as a cut or odd upload would come.
    std::vector<cloudtest::conf::HttpSinks::Part> parts;
    cloudtest::conf::HttpSinks::parseMultipart("multipart/form-data; boundary=mtcfileupload", text, parts);
    return 0;
}
