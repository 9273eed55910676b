// Reading 4:2:0 pictures from a YUV4MPEG2 (Y4M) file, shared by the tools.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <string>
#include <vector>

namespace wexo::tools {

// Bytes of an I420 picture (odd sizes round the chroma planes up).
inline size_t I420Size(int w, int h) { return size_t(w) * h + 2 * size_t((w + 1) / 2) * ((h + 1) / 2); }

// Y4M 4:2:0 input; pictures of at most kMaxY4mSide on each side.
constexpr int kMaxY4mSide = 8192;
class Y4mReader {
public:
    bool Open(const std::string& path, std::string& error)
    {
        f_ = fopen(path.c_str(), "rb");
        if (!f_) {
            error = "cannot open " + path;
            return false;
        }
        char line[512];
        if (!fgets(line, sizeof line, f_) || strncmp(line, "YUV4MPEG2 ", 10) != 0) {
            error = path + ": not a YUV4MPEG2 file";
            return false;
        }
        for (char* tok = strtok(line + 10, " \n"); tok; tok = strtok(nullptr, " \n")) {
            if (tok[0] == 'W')
                width = atoi(tok + 1);
            else if (tok[0] == 'H')
                height = atoi(tok + 1);
            else if (tok[0] == 'F')
                sscanf(tok + 1, "%d:%d", &fpsNum, &fpsDen);
            else if (tok[0] == 'C' && strncmp(tok + 1, "420", 3) != 0) {
                error = path + ": only 4:2:0 pictures are read (C" + std::string(tok + 1) + ")";
                return false;
            }
        }
        if (width < 2 || height < 2 || width > kMaxY4mSide || height > kMaxY4mSide || fpsNum < 1 || fpsDen < 1) {
            error = path + ": bad picture size or frame rate in the header";
            return false;
        }
        first_ = ftell(f_);
        return true;
    }
    // Back to the first picture; false when the file cannot seek there.
    bool Rewind() { return f_ && first_ >= 0 && fseek(f_, first_, SEEK_SET) == 0; }
    // False at the end or on a damaged frame.
    bool Next(std::vector<uint8_t>& picture)
    {
        char line[256];
        if (!fgets(line, sizeof line, f_) || strncmp(line, "FRAME", 5) != 0)
            return false;
        picture.resize(I420Size(width, height));
        return fread(picture.data(), 1, picture.size(), f_) == picture.size();
    }
    ~Y4mReader()
    {
        if (f_)
            fclose(f_);
    }
    int width = 0, height = 0, fpsNum = 30, fpsDen = 1;

private:
    FILE* f_ = nullptr;
    long first_ = -1;   // where the first picture's line starts
};

} // namespace wexo::tools
