// Fixture of the log archive and diagnostics tests: the client fixture with a profile open (its
// temporary folder holds the archives), a log folder with files, test certificates from openssl,
// the Python upload server (tests/ziz/acv_upload_server.py) as a child on loopback, and the
// local service's HTTP sinks.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/clock_drive.h"
#include "tests/support/cloud/conf/http_sinks.h"
#include "tests/ziz/ziz_cli_fixture.h"
#include "ziz/msp/msp.h"
#include "ziz/ziz_acv.h"
#include "ziz/ziz_diag.h"
#include "zos/port/zpios_sock.h"

namespace ziz_acv_fixture {

using namespace wexo::test;
using ziz_cli_fixture::Notes;

struct Certificates {
    TempDir dir;
    bool ok = false;
    Certificates()
    {
        const std::string d = shellQuote(dir.path());
        const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        const std::string cmd =
            "cd " + d + " && openssl req -x509" + key + " -keyout ca.key -out ca.pem -days 2 -subj /CN=WexoAcvCA" +
            " && openssl req" + key + " -keyout server.key -out server.csr -subj /CN=127.0.0.1" +
            " && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext" +
            " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext"
            " -out server.pem";
        ok = runOracle("(" + cmd + ") > /dev/null 2>&1").exitCode == 0;
    }
    std::string file(const char *name) const { return dir.file(name); }
    // One set for the process: openssl runs once, not once per test.
    static const Certificates &shared()
    {
        static const Certificates c;
        return c;
    }
};

// The Python upload server answering every POST with `status`.
class UploadServer {
public:
    UploadServer(int status, const Certificates *certs)
    {
        int fd[2];
        if (pipe(fd) != 0)
            return;
        const std::string script = sourceDir() + "/tests/ziz/acv_upload_server.py";
        const std::string st = std::to_string(status);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fd[1], 1);
            close(fd[0]);
            close(fd[1]);
            if (certs)
                execl("/usr/bin/python3", "python3", script.c_str(), out_.path().c_str(), st.c_str(),
                       certs->file("server.pem").c_str(), certs->file("server.key").c_str(), (char *)nullptr);
            else
                execl("/usr/bin/python3", "python3", script.c_str(), out_.path().c_str(), st.c_str(), (char *)nullptr);
            _exit(127);
        }
        close(fd[1]);
        std::string line;
        char c;
        while (read(fd[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(fd[0]);
        port_ = atoi(line.c_str());
        tls_ = certs != nullptr;
    }
    ~UploadServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ok() const { return port_ > 0; }
    std::string url(const std::string &path = "/um/xlogupload") const
    {
        return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    // One JSON line per request.
    std::vector<std::string> requests() const
    {
        std::vector<std::string> out;
        std::istringstream in(readFile(out_.file("requests.jsonl")));
        for (std::string l; std::getline(in, l);)
            if (!l.empty())
                out.push_back(l);
        return out;
    }
    std::string folder() const { return out_.path(); }

private:
    TempDir out_;
    pid_t pid_ = -1;
    int port_ = 0;
    bool tls_ = false;
};

class AcvTest : public ziz_cli_fixture::ZizCli {
protected:
    explicit AcvTest(const cloudtest::CloudConfig &config = ziz_cli_fixture::serviceConfig()) : ZizCli(config) {}
    void SetUp() override
    {
        ZizCli::SetUp();
        ASSERT_TRUE(certs.ok) << "openssl could not make the test certificates";
        Zpios_CfgSetTlsCaFile(certs.file("ca.pem").c_str());
        logs = dir_.file("logs");
        ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((logs + "/sub").c_str(), 0755), 0);
        ASSERT_TRUE(writeFile(logs + "/a.log", "line one\nline two\n"));
        ASSERT_TRUE(writeFile(logs + "/sub/b.log", std::string(3000, 'b')));
        single = dir_.file("single.txt");
        ASSERT_TRUE(writeFile(single, "single file\n"));
        Ziz_AcvResetCommitTime();
    }
    void TearDown() override
    {
        // Every upload ends (status callbacks on the UI task) before the client goes.
        pumpUntil([] { return Ziz_AcvSessCount() == 0; }, 70000);
        Ziz_AcvSetUploadHook(nullptr);
        Ziz_AcvModStop();
        Ziz_DiagTptTestStop();
        Ziz_AcvResetCommitTime();
        Zpios_CfgSetTlsCaFile(nullptr);
        ZizCli::TearDown();
    }
    // The client opened on Alice's profile (no login), the upload URL set, "ACVP2" running.
    void openClient(const std::string &url)
    {
        init();
        openAlice(false);
        ASSERT_EQ(Msp_SetAcvUrl(url.c_str()), 0u);
        ASSERT_EQ(Ziz_AcvModStart(), 0u);
    }
    std::string temp() const { return Ziz_ProfGetTempDir(); }
    // The names in the temporary folder, sorted.
    std::vector<std::string> tempFiles() const
    {
        std::vector<std::string> out;
        if (DIR *d = opendir(temp().c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.')
                    out.push_back(e->d_name);
            closedir(d);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // The notifications of that name and cookie so far.
    size_t notes(const std::string &name, unsigned long cookie)
    {
        size_t n = 0;
        for (const auto &e : Notes::instance().entries())
            if (e.name == name && e.cookie == cookie)
                ++n;
        return n;
    }
    bool outcome(unsigned long cookie, int ms = 70000)
    {
        return pumpUntil([&] {
            return notes(ZIZ_ACV_NTFN_OK, cookie) + notes(ZIZ_ACV_NTFN_FAIL, cookie) > 0 && Ziz_AcvSessCount() == 0;
        }, ms);
    }
    std::string commitParms(const std::string &name, const std::string &memo = "crash report",
                            const std::string &paths = "") const
    {
        const std::string p = paths.empty() ? "[\"" + logs + "\",\"" + single + "\"]" : paths;
        return "{\"ArchiveName\":\"" + name + "\",\"Paths\":" + p + ",\"Memo\":\"" + memo +
               "\",\"DeviceId\":\"dev-7\",\"UserData\":\"ud-1\",\"AppKey\":\"key-9\",\"AppInfo\":{\"ver\":\"3.1\",\"n\":2}}";
    }
    static int mode(const std::string &path)
    {
        struct stat st{};
        return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
    }

    const Certificates &certs = Certificates::shared();
    std::string logs, single;
};

// The client on a FakeClock at which the OS layer reads 2024-03-05 12:00:00 UTC, uploading to the
// Python server over plain HTTP (200).
class AcvOnFakeDay : public AcvTest {
protected:
    static constexpr int64_t kNoonMs = 1709640000000LL - kDrivenEpochMs;
    static constexpr const char *kDay = "2024-3-5"; // as the module dates side files
    void SetUp() override
    {
        AcvTest::SetUp();
        drive = std::make_unique<ClockDrive>(clock.driveAll());
        ASSERT_TRUE(server.ok());
        openClient(server.url());
    }
    void TearDown() override
    {
        drive.reset();
        AcvTest::TearDown();
    }
    ZoneScope utc{"UTC"};
    FakeClock clock{kNoonMs};
    std::unique_ptr<ClockDrive> drive;
    UploadServer server{200, nullptr};
};

} // namespace ziz_acv_fixture
