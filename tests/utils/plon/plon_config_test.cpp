// The transport settings file: the default file against a golden file that a
// Python script writes from the table of settings, Python's configparser
// reading what we write, and the reader's rules as one table of files.
// wexo:sanitize
#include "utils/plon/plon_config.h"

#include "tests/support/test_support.h"
#include "tests/utils/plon/plon_log_capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace plon_config_test {

using plon::PLONConfig;
using plon_test::LogCapture;
using wexo::test::readFile;
using wexo::test::TempDir;
using wexo::test::writeFile;

std::string golden(const TempDir &dir)
{
    const std::string out = dir.file("golden.ini");
    const auto r = wexo::test::runOracle("/usr/bin/python3 " +
                                         wexo::test::shellQuote(wexo::test::sourceDir() +
                                                                "/tests/utils/plon/plon_config_golden.py") +
                                         " " + wexo::test::shellQuote(out));
    EXPECT_EQ(r.exitCode, 0);
    return readFile(out);
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string value(PLONConfig &c, const char *key)
{
    std::string v = "(absent)";
    c.GetConfigValue(key, v);
    return v;
}

TEST(PlonConfig, DefaultFileAsTheGoldenFile)
{
    TempDir dir;
    const std::string path = dir.file(PLONConfig::kFileName);
    PLONConfig c;
    EXPECT_EQ(c.GetConfigFromFile(path.c_str(), false), -1);
    EXPECT_FALSE(exists(path)) << "create off makes no file";
    ASSERT_EQ(c.GetConfigFromFile(path.c_str(), true), 0);
    const std::string written = readFile(path);
    EXPECT_EQ(written, golden(dir));
    EXPECT_EQ(c.Values().size(), 31u);

    // configparser reads the same 31 values.
    const auto py = wexo::test::runPython(
        "import configparser, sys\n"
        "p = configparser.ConfigParser(interpolation=None)\n"
        "p.read_string('[s]\\n' + open(sys.argv[1]).read())\n"
        "for k, v in p['s'].items():\n"
        "    print('%s=%s' % (k, v))\n",
        {path});
    ASSERT_EQ(py.exitCode, 0);
    std::string ours;
    for (const auto &[k, v] : c.Values())
        ours += k + "=" + v + "\n";
    EXPECT_EQ(py.out, ours);

    // A second read of our own file changes nothing and rewrites nothing.
    writeFile(path, written + "; a note of the user\n");
    PLONConfig again;
    EXPECT_EQ(again.GetConfigFromFile(path.c_str(), false), 0);
    EXPECT_EQ(readFile(path), written + "; a note of the user\n");
    EXPECT_EQ(again.Values(), c.Values());
}

TEST(PlonConfig, NumbersAndLookups)
{
    LogCapture log;
    PLONConfig c;
    int n = 99;
    EXPECT_EQ(c.GetConfigValue("overusing.threshold.detector", n), 0);
    EXPECT_EQ(n, 50);
    EXPECT_EQ(value(c, "overusing.threshold.detector"), "50.000");
    EXPECT_EQ(c.GetConfigValue("overusing.init.capacity.slope", n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(value(c, "overusing.init.capacity.slope"), "0.016");
    EXPECT_EQ(c.GetConfigValue("bitrate.client.fixed.upload", n), 0);
    EXPECT_EQ(n, -1);
    n = 7;
    EXPECT_EQ(c.GetConfigValue("no.such.key", n), -1);
    EXPECT_EQ(n, 7) << "the caller's default stays";
    std::string text = "kept";
    EXPECT_EQ(c.GetConfigValue(nullptr, text), -1);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(log.count("GetConfigValue, key=no.such.key failed", ZOS_LOG_LEVEL_FATAL), 1u);
}

// One file read into a fresh table.
struct FileCase {
    const char *what;
    std::string file;
    int result;
    bool rewritten;                                          // the file then holds the table
    std::vector<std::pair<const char *, const char *>> values;  // after the read
    size_t invalid;                                          // "Invalid configFile" lines
};

const std::string kVersion = "version=4\n";

TEST(PlonConfig, ReadingRules)
{
    const std::string longLine = "k=" + std::string(1021, 'v') + "x=y" + std::string(474, 'z') + "\n";
    ASSERT_EQ(longLine.size(), 1501u);
    const FileCase cases[] = {
        {"version 04", "version=04\nnack.history.time=700\n", 0, false, {{"nack.history.time", "700"}}, 0},
        {"version 4 and a blank", "version=4 \nnack.history.time=701\n", 0, false, {{"version", "4 "}}, 0},
        {"blanks around the version's =", "version = 4\nnack.history.time=702\n", 0, true,
         {{"nack.history.time", "600"}, {"version", "4"}}, 0},
        {"no version", "nack.history.time=703\n", 0, true, {{"nack.history.time", "600"}}, 0},
        {"version 5", "version=5\n", 0, true, {}, 0},
        {"a wrapped version number", "version=4294967300\n", 0, true, {}, 0},
        {"the first version pair counts", "version=4\nversion=3\n", 0, false, {{"version", "3"}}, 0},
        {"= first and = last", kVersion + "=x\nk=\n", 0, false, {{"k", "(absent)"}}, 2},
        {"no =", kVersion + "word\n", 0, false, {{"word", "(absent)"}}, 1},
        {"one key byte, one value byte", kVersion + "a=b\n", 0, false, {{"a", "b"}}, 0},
        {"short and empty lines are silent", kVersion + "x\n\n\r\n=\n", 0, false, {}, 0},
        {"comments and sections", kVersion + ";a=1\n[s]\n#b=2\n", 0, false, {{"a", "(absent)"}, {"#b", "2"}},
         0},
        {"CR LF stripped", kVersion + "nack.history.time=704\r\n", 0, false, {{"nack.history.time", "704"}}, 0},
        {"blanks kept, later = in the value", kVersion + " k \t= v=w \n", 0, false, {{" k \t", " v=w "}}, 0},
        {"a 1500-byte line read as two", kVersion + longLine, 0, false,
         {{"k", nullptr}, {"x", nullptr}}, 0},
        {"no final line feed", kVersion + "last=1", 0, false, {{"last", "1"}}, 0},
        {"a NUL inside a line", kVersion + std::string("n\0=1\nm=2\n", 9), 0, false,
         {{"n", "(absent)"}, {"m", "2"}}, 0},
    };
    for (const FileCase &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("plon_config.ini");
        writeFile(path, c.file);
        LogCapture log;
        PLONConfig config;
        EXPECT_EQ(config.GetConfigFromFile(path.c_str(), false), c.result);
        const std::string after = readFile(path);
        if (c.rewritten)
            EXPECT_EQ(after, golden(dir));
        else
            EXPECT_EQ(after, c.file);
        for (const auto &[key, want] : c.values) {
            if (want) {
                EXPECT_EQ(value(config, key), want) << key;
            }
        }
        EXPECT_EQ(log.count("Invalid configFile", ZOS_LOG_LEVEL_WARN), c.invalid);
        size_t warned = 0;
        for (const auto &l : log.lines())
            if (l.text.find(path) != std::string::npos && l.level == ZOS_LOG_LEVEL_WARN)
                warned++;
        EXPECT_EQ(warned, c.rewritten ? 1u : 0u) << "a rewrite is announced with the path";
    }
}

TEST(PlonConfig, LongLinesUnknownKeysAndRewrites)
{
    LogCapture log;
    TempDir dir;
    const std::string path = dir.file("plon_config.ini");
    const std::string longLine = "k=" + std::string(1021, 'v') + "x=y" + std::string(474, 'z') + "\n";
    writeFile(path, kVersion + longLine + "zz.unknown=5\nnack.request.enable=0\n");
    PLONConfig c;
    ASSERT_EQ(c.GetConfigFromFile(path.c_str(), false), 0);
    EXPECT_EQ(value(c, "k"), std::string(1021, 'v')) << "cut at 1023 bytes";
    EXPECT_EQ(value(c, "x"), "y" + std::string(474, 'z')) << "the rest read as the next line";
    EXPECT_EQ(value(c, "zz.unknown"), "5");
    EXPECT_TRUE(log.count("Cfg: Read " + path, ZOS_LOG_LEVEL_DEBUG));
    EXPECT_TRUE(log.count("Cfg: zz.unknown=5", ZOS_LOG_LEVEL_DEBUG));

    // Written back: unknown keys with an empty comment line, in byte order.
    ASSERT_EQ(c.SaveConfigToFile(path.c_str()), 0);
    const std::string written = readFile(path);
    EXPECT_NE(written.find("\nk=" + std::string(1021, 'v') + "\n\n"), std::string::npos);
    EXPECT_NE(written.find("\n\nzz.unknown=5\n\n"), std::string::npos);
    EXPECT_NE(written.find(";LOCAL, 0 means disable NACK request, 1 means enable\nnack.request.enable=0\n\n"),
              std::string::npos);
    EXPECT_EQ(written.rfind("\n\nzz.unknown=5\n\n") + 16, written.size()) << "the last key";

    // Values live on: a file without a key keeps the earlier read's value,
    // and a rewrite of a file of another version writes the values in force.
    writeFile(path, kVersion);
    ASSERT_EQ(c.GetConfigFromFile(path.c_str(), false), 0);
    EXPECT_EQ(value(c, "nack.request.enable"), "0");
    log.clear();
    writeFile(path, "version=3\nnack.request.enable=1\n");
    ASSERT_EQ(c.GetConfigFromFile(path.c_str(), false), 0);
    EXPECT_EQ(value(c, "nack.request.enable"), "0");
    EXPECT_NE(readFile(path).find("\nnack.request.enable=0\n"), std::string::npos);
    EXPECT_EQ(log.count("Cfg: " + path + " is of version 3, not 4: written anew", ZOS_LOG_LEVEL_WARN), 1u);

    // Unwritable paths.
    const std::string nowhere = dir.file("missing/plon_config.ini");
    EXPECT_EQ(c.SaveConfigToFile(nowhere.c_str()), -1);
    EXPECT_EQ(c.GetConfigFromFile(nowhere.c_str(), true), -1);
    EXPECT_EQ(log.count("can not open config file for wirting, filename=" + nowhere, ZOS_LOG_LEVEL_WARN), 2u);
    if (exists("/dev/full")) {
        EXPECT_EQ(c.SaveConfigToFile("/dev/full"), -1) << "a full disk is no success";
        EXPECT_EQ(log.count("Cfg: Write /dev/full failed", ZOS_LOG_LEVEL_WARN), 1u);
    }
}

TEST(PlonConfig, LineByLine)
{
    PLONConfig c;
    const std::string text = "version=4\n;c\nk=v\n";
    FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(c.ValidFile(f));
    std::string key = "k0", v = "v0";
    EXPECT_EQ(c.GetKeyAndValue(f, key, v), 0) << "ValidFile left the file at its start";
    EXPECT_EQ(key, "version");
    EXPECT_EQ(c.GetKeyAndValue(f, key, v), -1);
    EXPECT_EQ(key, "version") << "a skipped line leaves the texts";
    EXPECT_EQ(c.GetKeyAndValue(f, key, v), 0);
    EXPECT_EQ(v, "v");
    EXPECT_EQ(c.GetKeyAndValue(f, key, v), -1);
    fclose(f);
    EXPECT_FALSE(c.ValidFile(nullptr));
    EXPECT_EQ(c.GetKeyAndValue(nullptr, key, v), -1);
}

} // namespace plon_config_test
