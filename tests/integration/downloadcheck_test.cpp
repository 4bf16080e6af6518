/*
 * Runs the download check against a local test server reached at several loopback addresses, with
 * the sandbox machine's environment exported to it. The fixture starts the server, exports its
 * settings and reloads the machine, so every check reads the server's configuration. `run()`
 * drives `runDownloadCheck` with the three addresses and one `HttpDownloader`, and collects each
 * outcome in the order it is reported. The tests cover the URL being fetched once per address or
 * once under its own name, per-address failures set through server behaviour, the worker's report
 * lines, template-derived component URLs, the provider lookup page and opening a URL in a browser.
 */
#include "diagnose/connectivity.h"
#include "diagnose/downloadcheck.h"
#include "object.h"
#include "platform/machine/machine.h"
#include "support/makerserver.h"
#include "support/netns.h"
#include "support/sandbox.h"
#include "support/simclient.h"

#include <QSignalSpy>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using kivo::Server;
using kivo::diag::DownloadOutcome;

namespace {

// Runs during static initialisation, so the process is set up before any test starts.
const bool g_private = kivo::test::reexecInPrivateNetwork();

// The order of these addresses is the order in which outcomes are reported and requests reach the
// server.
const QStringList kHosts{"127.0.0.1", "127.0.0.2", "127.0.0.3"};

class DownloadCheck : public ::testing::Test
{
protected:
    // The environment is exported before the reload, so the machine is read with the server's
    // settings in place.
    void SetUp() override
    {
        ASSERT_TRUE(server.running());
        server.exportEnvironment();
        kivo::Machine::reload();
        server.writeFile(Server::Web, "tail-lights.xml", body);
        fs::create_directories(out);
    }
    // Reloading again stops the next test from seeing this test's server settings.
    void TearDown() override { kivo::Machine::reload(); }

    // Each call uses a new downloader writing into `out`; outcomes are appended in callback order.
    QList<DownloadOutcome> run(const QMap<QString, QString>& items)
    {
        kivo::HttpDownloader downloader(out);
        QList<DownloadOutcome> outcomes;
        kivo::diag::runDownloadCheck(items, kHosts, downloader,
                                     [&outcomes](const DownloadOutcome& o) { outcomes << o; });
        return outcomes;
    }
    QString webUrl(const std::string& address) const
    {
        return QString::fromStdString(server.url(Server::Web, "/tail-lights.xml", address));
    }

    kivo::test::SandboxMachine machine;
    kivo::test::MakerServer server{machine.path("servers/")};
    std::string out = machine.path("out/");
    // Every successful outcome must report exactly this body's size, and all of them the same
    // digest.
    const std::string body = "<tails><tail id=\"7\"/></tails>\n";
};

TEST_F(DownloadCheck, UrlOfTheSecondOfThreeHostsIsFetchedFromEach)
{
    const auto outcomes = run({{"图标管理 - 频道树尾灯", webUrl("127.0.0.2")}});
    ASSERT_EQ(outcomes.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(outcomes[i].label, kHosts[i]);
        EXPECT_TRUE(outcomes[i].ok) << i;
        EXPECT_EQ(outcomes[i].size, body.size());
        EXPECT_EQ(outcomes[i].md5.size(), 32);
        EXPECT_EQ(outcomes[i].md5, outcomes[0].md5);
    }
    // Each host was asked, and the test downloads are gone.
    std::vector<std::string> asked;
    // Each recorded request line begins with the address that was asked, up to its first space.
    for (const std::string& line : server.requests())
        asked.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(asked, (std::vector<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3"}));
    // An empty folder shows that successful test downloads are removed after they are measured.
    EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(DownloadCheck, UrlOfNoDownloadHostIsFetchedOnceUnderItsName)
{
    const QString typed = QString::fromStdString(
        "http://localhost:" + std::to_string(server.port(Server::Web)) + "/tail-lights.xml");
    // localhost is not one of the three addresses, so the URL is fetched once rather than once per
    // address.
    const auto outcomes = run({{typed, typed}});
    ASSERT_EQ(outcomes.size(), 1);
    EXPECT_EQ(outcomes[0].label, typed);
    EXPECT_TRUE(outcomes[0].ok);
}

TEST_F(DownloadCheck, MissingLengthOrCutBodyFailsWhileTheOthersSucceed)
{
    // Behaviour keys take the form "address/server/path": the second address omits Content-Length
    // and the third cuts the body after 5 bytes.
    server.setBehaviour(R"({"127.0.0.2/web/tail-lights.xml": {"no_length": true},
                           "127.0.0.3/web/tail-lights.xml": {"cut": 5}})");
    // Although the URL names the first address, all three are asked and only the first is served
    // normally.
    const auto outcomes = run({{"x", webUrl("127.0.0.1")}});
    ASSERT_EQ(outcomes.size(), 3);
    EXPECT_TRUE(outcomes[0].ok);
    EXPECT_FALSE(outcomes[1].ok);
    EXPECT_FALSE(outcomes[2].ok);
    // A failed download's file stays behind (the last one, cut short).
    EXPECT_EQ(kivo::test::readFile(out + "tail-lights.xml"), body.substr(0, 5));
}

TEST_F(DownloadCheck, WorkerReportsOneLinePerDownload)
{
    Object worker;
    // Only the three "common download" addresses produce lines; the Voice address gets none.
    worker.m_hostMap = {{"127.0.0.1", "common download"},
                        {"127.0.0.2", "common download"},
                        {"127.0.0.3", "common download"},
                        {"127.0.0.4", "Voice"}};
    worker.m_downloadMap = {{"tail", webUrl("127.0.0.3")}};
    // The wildcard makes every web path on the second address answer 404.
    server.setBehaviour(R"({"127.0.0.2/web/*": {"status": 404}})");
    QSignalSpy lines(&worker, &Object::sig);
    QSignalSpy finished(&worker, &Object::sigFinish);
    // `downLoadFile` runs on this thread, so the spies already hold every signal when it returns.
    worker.downLoadFile();
    ASSERT_EQ(lines.size(), 3);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_TRUE(worker.m_isDownloadDone);
    // The expected success prefix is the address, two spaces, then "Download successful!  Size:
    // <n>, Md5: ", followed by the digest.
    const QString ok = QString("  Download successful!  Size: %1, Md5: ").arg(body.size());
    EXPECT_TRUE(lines[0][0].toString().startsWith("127.0.0.1" + ok)) << lines[0][0].toString().toStdString();
    EXPECT_EQ(lines[1][0].toString(), "127.0.0.2  Download failed!");
    EXPECT_TRUE(lines[2][0].toString().startsWith("127.0.0.3" + ok));
}

TEST_F(DownloadCheck, ComponentUrlComesFromTheNewestTemplate)
{
    // The archive body is the two bytes "7z", which is why each outcome must report size 2.
    server.writeFile(Server::Template, "component/basicvideo-template/66307/basicvideo-template_66307.7z",
                     "7z");
    // The demo machine's templates, naming the template server by its second address.
    const std::string hostPort = "127.0.0.2:" + std::to_string(server.port(Server::Template));
    // The reload makes `templateFolder()` see the templates just written.
    ASSERT_EQ(kivo::test::runSim({"write-templates", machine.root(), hostPort}), 0);
    kivo::Machine::reload();
    const QString url = kivo::diag::componentDownloadUrl(kivo::diag::templateFolder());
    EXPECT_EQ(url.toStdString(),
              "http://" + hostPort + "/component/basicvideo-template/66307/basicvideo-template_66307.7z");
    const auto outcomes = run({{"组件下载", url}});
    ASSERT_EQ(outcomes.size(), 3);
    for (const DownloadOutcome& o : outcomes)
        EXPECT_TRUE(o.ok && o.size == 2) << o.label.toStdString();
}

TEST_F(DownloadCheck, ProviderLookupCutsThePage)
{
    server.writeFile(Server::IpLookup, "ic.asp",
                     "<html><head><title>Your IP</title></head>\r\n<body>\r\n"
                     "<center>Your IP address: [127.0.0.1] From: Loopback</center>\r\n</body></html>\r\n");
    const QString folder = QString::fromStdString(out);
    // Only the centred line's text is returned, without tags, and the fetched page is not left in
    // the folder.
    EXPECT_EQ(kivo::diag::lookUpUserInfo(folder), "Your IP address: [127.0.0.1] From: Loopback");
    EXPECT_FALSE(fs::exists(out + "ic.asp"));

    server.setBehaviour(R"({"iplookup/ic.asp": {"status": 404}})");
    // A 404 from the lookup server yields an empty string.
    EXPECT_TRUE(kivo::diag::lookUpUserInfo(folder).isEmpty());
}

TEST_F(DownloadCheck, UseIeOpensTheUrlWithTheMachinesBrowser)
{
    const std::string log = machine.path("opened.txt");
    // The opener appends each argument it gets, followed by '|', and ends each call with a
    // newline, so every open leaves one line in the log.
    const std::string opener = machine.writeFile("opener.sh", "#!/bin/sh\nprintf '%s|' \"$@\" >> '" + log +
                                                                  "'\nprintf '\\n' >> '" + log + "'\n");
    fs::permissions(opener, fs::perms::owner_all);
    setenv("KIVO_OPENER", opener.c_str(), 1);
    // An empty URL fails and never runs the opener; the log ends up with only two lines.
    EXPECT_FALSE(kivo::diag::openInInternetExplorer(""));
    // While no iexplore.exe exists on the machine, the opener is given the bare name.
    EXPECT_TRUE(kivo::diag::openInInternetExplorer("http://127.0.0.1/x.xml"));
    const std::string ie =
        machine.writeFile("Program Files/Internet Explorer/iexplore.exe", "#!/bin/sh\nexit 0\n");
    // Once the file exists, its full sandbox path is passed instead.
    EXPECT_TRUE(kivo::diag::openInInternetExplorer("http://127.0.0.1/y.xml"));
    unsetenv("KIVO_OPENER");
    EXPECT_EQ(kivo::test::readFile(log),
              "iexplore.exe|http://127.0.0.1/x.xml|\n" + ie + "|http://127.0.0.1/y.xml|\n");
}

} // namespace
