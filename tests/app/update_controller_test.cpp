// The update check and the download through the controller: a scripted server, the test
// key, and background work that runs only when the test says so.
#include "controller_fixture.h"

#include "app/app_texts.h"
#include "online/package_start.h"
#include "online/signature.h"
#include "online/update_server.h"
#include "platform/platform.h"

#include "../online/test_keys.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace vorlentix::test {
namespace {

using app::Message;
using app::Severity;
using Calls = std::vector<std::string>;
using Outcome = online::FetchResult::Outcome;

// This is the base every fetched URL in these tests is built from. The scripted fetcher answers by
// exact URL, so the manifest and its .sig companion must match it character for character.
const std::string kServer = "http://127.0.0.1:9";
const std::string kManifestUrl = kServer + "/files/updates/vorlentix.dat";
const std::string kAds = "https://ads.vorlentix.example/soft_ads.html";

// Each string is one call as the fake view records it, compared whole. Any change to a shown text
// must be made here as well.
const std::string kCaption = "caption Vorlentix 1.1 Build 38";
const std::string kNewer = "balloon Доступно обновление Vorlentix|Доступна новая версия 1.2\n\n"
                           "Кликните на это сообщение чтобы начать загрузку.|2|10000";
const std::string kNotNewer = "balloon Обновления недоступны|Вы используете последнюю версию.|0|5000";
const std::string kWrong = "balloon Ошибка обновления|Не удалось проверить наличие обновлений.|1|6000";
const std::string kNoServer = "balloon Ошибка обновления|Не удалось подключиться к серверу.|1|4000";
const std::string kRefused =
    "balloon Ошибка обновления|Загруженное обновление не прошло проверку подлинности и удалено.|1|6000";
// The status bar text during a download. In the trace it follows each progress step.
const std::string kDownloading = "counts [Загрузка обновления...]";

// How serveManifest signs. Good signs the served bytes. Wrong signs them plus a trailing space.
// Missing serves no .sig. Tampered signs the real manifest but serves an altered copy.
enum class Signature { Good, Wrong, Missing, Tampered };

// Upper-cases byte by byte. The cast to unsigned char keeps bytes above 127 from reaching toupper
// as negative values. Used to show that a digest written in capitals is still accepted.
std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

class Updates : public ControllerTest {
protected:
    // Release builds skip every test built on this fixture. Otherwise the server and the update
    // key are set as variables here, before any test calls start.
    void SetUp() override
    {
#ifdef VORLENTIX_RELEASE
        GTEST_SKIP() << "release builds know only the maker's server and key";
#endif
        ControllerTest::SetUp();
        setVariable("VORLENTIX_SERVER", kServer);
        setVariable("VORLENTIX_UPDATE_KEY", testPublicKeyHex());
        writeHosts({"127.0.0.1 a.com"});
    }
    // Both variables are emptied so a later test in the same process does not inherit the test
    // server or key.
    void TearDown() override
    {
        setVariable("VORLENTIX_SERVER", "");
        setVariable("VORLENTIX_UPDATE_KEY", "");
    }

    // The manifest is joined with CRLF and signed as built. For Tampered, the first "Update" in
    // the served copy becomes "Updatf", six characters for six, so the signature matches only the
    // unaltered bytes.
    void serveManifest(const Lines& lines, Signature signature = Signature::Good)
    {
        const std::string manifest = crlfLines(lines);
        std::string served = manifest;
        if (signature == Signature::Tampered)
            served.replace(served.find("Update"), 6, "Updatf");
        fetcher->serve(kManifestUrl, served);
        if (signature == Signature::Wrong)
            fetcher->serve(kManifestUrl + ".sig", signWithTestKey(manifest + " "));
        else if (signature != Signature::Missing)
            fetcher->serve(kManifestUrl + ".sig", signWithTestKey(manifest));
    }

    // Starts the window and lets the check run to its end.
    void startAndCheck()
    {
        start();
        dispatcher->runAll();
    }

    // The downloaded package is written next to the program, under programDir, and is started from
    // there.
    std::string programFile(std::string_view name) const { return platform::joinPath(programDir, std::string(name)); }
};

// ---- the check ----

TEST_F(Updates, CheckRunsAfterTheWindowIsUsable)
{
    serveManifest({"Vorlentix Update", "39", "1.2", "", "setup.exe"});
    start();
    // Creation and the first showing have returned; the check has not fetched anything yet.
    EXPECT_TRUE(fetcher->requests.empty());
    // checking() is already true while the job sits queued, yet an add through the editor still
    // works.
    EXPECT_TRUE(controller->checking());
    view.editorScripts.push_back(typeAndOk("while.checking"));
    controller->addClicked();
    // Two rows: a.com from the hosts file written in SetUp, and the one just added.
    EXPECT_EQ(controller->rowCount(), 2);

    // Only the background half runs here. Both fetches happen, but nothing reaches the view until
    // the posted half runs.
    dispatcher->runBackground();
    EXPECT_EQ(fetcher->urls(), (Lines {kManifestUrl, kManifestUrl + ".sig"}));
    EXPECT_FALSE(contains(view.calls, kNewer));
    view.take();
    dispatcher->runPosted();
    // The caption and the balloon arrive together from the posted step, in that order.
    EXPECT_EQ(view.take(), (Calls {kCaption, kNewer}));
    EXPECT_FALSE(controller->checking());
    EXPECT_TRUE(controller->updateOffer().available);
    EXPECT_EQ(controller->updateOffer().file, "setup.exe");
}

// calls is the exact trace after start, and available is the offer afterwards. A manifestFetch
// other than Done makes the fetcher fail the manifest URL with that outcome, even though a
// manifest is served.
struct CheckCase {
    const char* name;
    Lines manifest; // empty: the server does not answer
    Signature signature;
    Calls calls;
    bool available;
    Outcome manifestFetch = Outcome::Done;
};

class Check : public Updates, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(Check, ShowsItsOutcome)
{
    if (!GetParam().manifest.empty())
        serveManifest(GetParam().manifest, GetParam().signature);
    if (GetParam().manifestFetch != Outcome::Done)
        fetcher->fail(kManifestUrl, GetParam().manifestFetch);
    start();
    view.take();
    dispatcher->runAll();
    EXPECT_EQ(view.take(), GetParam().calls);
    EXPECT_EQ(controller->updateOffer().available, GetParam().available);
    // No manifest in these cases names an ad URL, so the strip keeps its default whatever the
    // outcome.
    EXPECT_EQ(controller->stripSettings().url, online::defaultAdsURL());
}

// The mark, build 39, version 1.2, an empty line and the package file. Build 39 is what makes it
// newer: the sameBuild case, with 38, is reported as no update.
const Lines kFive {"Vorlentix Update", "39", "1.2", "", "setup.exe"};

// A wrong mark, a bad or missing signature or an oversized answer gives kWrong. Any failed
// transfer gives kNoServer. A short or unparsable manifest ends in the error box, after whatever
// steps came before it.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, Check,
    ::testing::Values(CheckCase {"newer", kFive, Signature::Good, {kCaption, kNewer}, true},
                      CheckCase {"sameBuild", {"Vorlentix Update", "38", "1.2", "", "setup.exe"}, Signature::Good,
                                 {kNotNewer}, false},
                      CheckCase {"wrongSignature", kFive, Signature::Wrong, {kWrong}, false},
                      CheckCase {"noSignature", kFive, Signature::Missing, {kWrong}, false},
                      CheckCase {"tamperedManifest", kFive, Signature::Tampered, {kWrong}, false},
                      CheckCase {"wrongMark", {"Vorlentix update", "39", "1.2", "", "setup.exe"}, Signature::Good,
                                 {kWrong}, false},
                      CheckCase {"noServer", {}, Signature::Good, {kNoServer}, false},
                      CheckCase {"serverError", kFive, Signature::Good, {kNoServer}, false, Outcome::HttpError},
                      CheckCase {"serverHangs", kFive, Signature::Good, {kNoServer}, false, Outcome::TimedOut},
                      // Whatever the server sent beyond the cap, it is no manifest.
                      CheckCase {"tooBig", kFive, Signature::Good, {kWrong}, false, Outcome::TooBig},
                      // Steps taken before the error stay taken.
                      CheckCase {"newerWithoutPackage", {"Vorlentix Update", "39", "1.2", ""}, Signature::Good,
                                 {kCaption, "message Vorlentix|List index out of bounds (4)"}, true},
                      // A value that does not convert ends the check with the standard error report.
                      CheckCase {"badBuild", {"Vorlentix Update", "3 9"}, Signature::Good,
                                 {"message Vorlentix|'3 9' is not a valid integer value"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// size is the manifest's seventh line, and layout is the exact call the view gets. For wide,
// 600x100 gives a window of 608 by 420+100-64=456. For asBuilt, 439x65 gives 447 by 421. A size of
// 0x0 hides the strip and reports 0x0 for the window.
struct AdsCase {
    const char* name;
    std::string size;
    std::string layout;
    int width, height;
};

class AdsSize : public Updates, public ::testing::WithParamInterface<AdsCase> {};

TEST_P(AdsSize, ManifestSizesTheStripAndTheWindow)
{
    serveManifest({"Vorlentix Update", "38", "1.2", "", "setup.exe", kAds, GetParam().size});
    start();
    view.take();
    dispatcher->runAll();
    // After the not-newer balloon, the strip is laid out first and then pointed at the manifest's
    // URL.
    EXPECT_EQ(view.take(), (Calls {kNotNewer, GetParam().layout, "adsNavigate " + kAds}));
    EXPECT_EQ(controller->stripSettings().url, kAds);
    EXPECT_EQ(controller->stripSettings().width, GetParam().width);
    EXPECT_EQ(controller->stripSettings().height, GetParam().height);
}

// Outer height: the window's height as built (420) + the strip's - 64; outer width: the strip's + 8.
INSTANTIATE_TEST_SUITE_P(Sizes, AdsSize,
                         ::testing::Values(AdsCase {"wide", "600x100", "adsLayout shown 600x100 window 608x456", 600, 100},
                                           AdsCase {"asBuilt", "439x65", "adsLayout shown 439x65 window 447x421", 439, 65},
                                           AdsCase {"none", "0x0", "adsLayout hidden 0x0 window 0x0", 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The start already queued one check, so the menu's click adds no second job. The two requests are
// the manifest and its .sig from that single check.
TEST_F(Updates, ASecondCheckWhileOneIsPendingDoesNothing)
{
    serveManifest({"Vorlentix Update", "38"});
    start();
    controller->checkUpdatesClicked();
    EXPECT_EQ(dispatcher->background.size(), 1u);
    view.take();
    dispatcher->runAll();
    EXPECT_EQ(view.take(), Calls {kNotNewer});
    EXPECT_EQ(fetcher->requests.size(), 2u);

    // Once it has ended, the menu checks again.
    controller->checkUpdatesClicked();
    dispatcher->runAll();
    EXPECT_EQ(view.take(), Calls {kNotNewer});
}

// The first check announced setup.exe. A later manifest that is not newer reports no update, yet
// the earlier offer and its file stay.
TEST_F(Updates, AnnouncedUpdateStaysAfterALaterManifest)
{
    serveManifest(kFive);
    startAndCheck();
    serveManifest({"Vorlentix Update", "38", "1.2", "", "other.exe"});
    view.take();
    controller->checkUpdatesClicked();
    dispatcher->runAll();
    EXPECT_EQ(view.take(), Calls {kNotNewer});
    EXPECT_TRUE(controller->updateOffer().available);
    EXPECT_EQ(controller->updateOffer().file, "setup.exe");
}

// Without admin rights the start queues nothing and the dispatcher stays idle. The menu command
// still runs a full check.
TEST_F(Updates, NoCheckWithoutRightsUntilTheMenuAsks)
{
    serveManifest({"Vorlentix Update", "38"});
    admin = false;
    start();
    EXPECT_TRUE(dispatcher->idle());
    controller->checkUpdatesClicked();
    view.take();
    dispatcher->runAll();
    EXPECT_EQ(view.take(), Calls {kNotNewer});
}

// ---- the download ----

const std::string kPackage = "#!/bin/sh\necho the new build\n";
// The space in the announced file name becomes %20 in the URL that is fetched.
const std::string kPackageUrl = kServer + "/files/setup%201.2.exe";

class Download : public Updates {
protected:
    // An announced update whose package the server holds; `digest` "-" leaves line 7 out.
    void announce(const std::string& digest, const std::string& file = "setup 1.2.exe",
                  const std::string& url = kPackageUrl)
    {
        // The five lines of a newer build, then the ad URL and strip size. An eighth line, when
        // given, is the SHA-256 digest the package must match.
        Lines manifest {"Vorlentix Update", "39", "1.2", "", file, kAds, "439x65"};
        if (digest != "-")
            manifest.push_back(digest);
        serveManifest(manifest);
        fetcher->serve(url, kPackage);
        startAndCheck();
        ASSERT_TRUE(controller->updateOffer().available);
        // The check's own requests and view calls are dropped, so each test sees only what the
        // click does.
        fetcher->requests.clear();
        view.take();
    }
};

TEST_F(Download, BalloonClickWithoutAnUpdateDoesNothing)
{
    serveManifest({"Vorlentix Update", "38"});
    startAndCheck();
    fetcher->requests.clear();
    view.take();
    // With no offer, the click neither shows the window, nor queues work, nor fetches.
    controller->balloonClicked();
    EXPECT_TRUE(view.take().empty());
    EXPECT_TRUE(dispatcher->idle());
    EXPECT_TRUE(fetcher->requests.empty());
}

TEST_F(Download, VerifiedPackageIsHandedOverAndTheProgramEnds)
{
    // The digest is given in capitals, and an older file already sits at the package's path. The
    // digest is accepted, and the download overwrites that file.
    announce(upper(online::sha256Hex(kPackage)));
    writeFile(programFile(online::kPackageName), "older package");
    // After closeRequested, the click's trace begins with show, bringing the window back before
    // the progress bar.
    controller->closeRequested();
    view.take();
    // The box waits for OK before anything is started.
    view.duringMessage = [&](const Message&) { EXPECT_TRUE(launcher->started.empty()); };

    controller->balloonClicked();
    EXPECT_EQ(view.take(), (Calls {"show", "adsTimer on", "progress shown 0/0"}));
    EXPECT_TRUE(controller->downloading());
    dispatcher->runAll();

    // Progress is reported at half the length and at the whole. For this 29-byte package that is
    // 14/29 and then 29/29, each followed by kDownloading.
    const std::string size = std::to_string(kPackage.size());
    const std::string half = std::to_string(kPackage.size() / 2);
    EXPECT_EQ(view.take(), (Calls {"progress shown " + half + "/" + size, kDownloading,
                                   "progress shown " + size + "/" + size, kDownloading, "progress hidden 0/0",
                                   "caption Vorlentix",
                                   "message Vorlentix|Загрузка обновления завершена, программа будет закрыта.",
                                   "quit"}));
    EXPECT_EQ(view.messages.back(), (Message {"Vorlentix", std::string(app::windowText::kDownloaded), Severity::None, false}));
    ASSERT_EQ(fetcher->requests.size(), 1u);
    EXPECT_EQ(fetcher->requests[0].url, kPackageUrl);
    // The package is streamed straight into its final file under the program directory. The
    // launcher starts it with that directory as its working directory.
    EXPECT_EQ(fetcher->requests[0].targetFile, programFile(online::kPackageName));
    EXPECT_EQ(readFile(programFile(online::kPackageName)), kPackage);
    EXPECT_EQ(launcher->started, Lines {programFile(online::kPackageName)});
    EXPECT_EQ(launcher->workingDirs, Lines {programDir});
}

TEST_F(Download, PackageThatCannotBeStartedLeavesTheProgramRunning)
{
    announce(online::sha256Hex(kPackage));
    // With NotStarted, the finished message still shows, but no quit follows and the verified file
    // stays.
    launcher->answer = online::PackageStart::NotStarted;
    controller->balloonClicked();
    dispatcher->runAll();
    const Calls calls = view.take();
    EXPECT_TRUE(containsRun(calls, {"progress hidden 0/0", "caption Vorlentix",
                                    "message Vorlentix|Загрузка обновления завершена, программа будет закрыта."}));
    EXPECT_FALSE(contains(calls, "quit"));
    EXPECT_EQ(readFile(programFile(online::kPackageName)), kPackage);
}

// The file is swapped after it streamed (while the box waits): the start checks it again,
// deletes it and the program runs on.
TEST_F(Download, PackageChangedAfterTheDownloadIsRefusedAtTheStart)
{
    announce(online::sha256Hex(kPackage));
    // duringMessage runs while the done box is up, after the stream was checked and before the
    // start. The swap made there is what the start's second check must catch.
    view.duringMessage = [&](const Message&) { writeFile(programFile(online::kPackageName), "another program"); };
    controller->balloonClicked();
    dispatcher->runAll();
    const Calls calls = view.take();
    EXPECT_TRUE(containsRun(calls, {"message Vorlentix|Загрузка обновления завершена, программа будет закрыта.",
                                    kRefused}))
        << ::testing::PrintToString(calls);
    EXPECT_FALSE(contains(calls, "quit"));
    EXPECT_TRUE(launcher->started.empty());
    EXPECT_FALSE(exists(programFile(online::kPackageName)));
}

TEST_F(Download, ProgressWithoutAnnouncedLengthShowsABusyBar)
{
    announce(online::sha256Hex(kPackage));
    // With no length announced the total reads 0, so the bar gets 14/0.
    fetcher->announceLength = false;
    controller->balloonClicked();
    dispatcher->runAll();
    const Calls calls = view.take();
    EXPECT_TRUE(containsRun(calls, {"progress shown " + std::to_string(kPackage.size() / 2) + "/0", kDownloading}))
        << ::testing::PrintToString(calls);
}

TEST_F(Download, PackageNameStaysOneNameInTheAddress)
{
    // #, ? and % are each percent-encoded, so the request carries the one file name announced
    // rather than a cut path or a query.
    announce(online::sha256Hex(kPackage), "a#b?c%.exe", kServer + "/files/a%23b%3Fc%25.exe");
    controller->balloonClicked();
    dispatcher->runAll();
    EXPECT_EQ(fetcher->urls(), Lines {kServer + "/files/a%23b%3Fc%25.exe"});
    EXPECT_EQ(launcher->started.size(), 1u);
}

// The maker may publish a newer build while a download runs: the package is checked
// against the digest of the manifest it was downloaded for.
TEST_F(Download, PackageIsCheckedAgainstTheManifestItCameFrom)
{
    announce(online::sha256Hex(kPackage));
    // The second check is queued before the download, and its newer manifest is served only after
    // both are queued. The offer moves to 1.3, yet the package is judged by the 1.2 digest it was
    // fetched for.
    controller->checkUpdatesClicked();
    controller->balloonClicked();
    serveManifest({"Vorlentix Update", "40", "1.3", "", "setup 1.3.exe", kAds, "439x65", online::sha256Hex("1.3")});
    dispatcher->runAll();
    EXPECT_EQ(controller->updateOffer().file, "setup 1.3.exe");
    EXPECT_FALSE(contains(view.calls, kRefused));
    EXPECT_EQ(readFile(programFile(online::kPackageName)), kPackage);
    EXPECT_EQ(launcher->started.size(), 1u);
}

// Digests that differ from the package's by content, by length, by a trailing blank or by being
// absent. Each one deletes the file, starts nothing and ends the download state.
struct RefusedCase {
    const char* name;
    std::string digest;
};

class RefusedPackage : public Download, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedPackage, IsDeletedAndNeverStarted)
{
    announce(GetParam().digest);
    controller->balloonClicked();
    dispatcher->runAll();
    const Calls calls = view.take();
    EXPECT_TRUE(containsRun(calls, {"progress hidden 0/0", kRefused})) << ::testing::PrintToString(calls);
    EXPECT_FALSE(contains(calls, "quit"));
    EXPECT_FALSE(exists(programFile(online::kPackageName)));
    EXPECT_TRUE(launcher->started.empty());
    EXPECT_FALSE(controller->downloading());
}

// cutShort drops the last hex digit, and trailingBlank shows the digest is compared without
// trimming.
INSTANTIATE_TEST_SUITE_P(Digests, RefusedPackage,
                         ::testing::Values(RefusedCase {"otherPackage", online::sha256Hex(kPackage + "x")},
                                           RefusedCase {"cutShort", online::sha256Hex(kPackage).substr(0, 63)},
                                           RefusedCase {"trailingBlank", online::sha256Hex(kPackage) + " "},
                                           RefusedCase {"noDigestLine", "-"}),
                         [](const auto& info) { return std::string(info.param.name); });

class FailedDownload : public Download, public ::testing::WithParamInterface<Outcome> {};

TEST_P(FailedDownload, HidesTheBarAndTheNextClickFetchesTheSameAddress)
{
    announce(online::sha256Hex(kPackage));
    // Only HttpError carries a status, 404; the other outcomes pass 0.
    fetcher->fail(kPackageUrl, GetParam(), GetParam() == Outcome::HttpError ? 404 : 0);
    controller->balloonClicked();
    dispatcher->runAll();
    // A failed transfer shows and hides the bar with no message. The offer stays, so the second
    // click fetches the same URL again.
    EXPECT_EQ(view.take(), (Calls {"show", "progress shown 0/0", "progress hidden 0/0"}));
    EXPECT_FALSE(controller->downloading());
    EXPECT_TRUE(controller->updateOffer().available);

    controller->balloonClicked();
    dispatcher->runAll();
    EXPECT_EQ(fetcher->urls(), (Lines {kPackageUrl, kPackageUrl}));
    EXPECT_TRUE(launcher->started.empty());
}

INSTANTIATE_TEST_SUITE_P(Outcomes, FailedDownload,
                         ::testing::Values(Outcome::HttpError, Outcome::NoConnection, Outcome::TimedOut,
                                           Outcome::TooBig, Outcome::CannotCreateFile));

TEST_F(Download, ClickDuringADownloadStartsNoSecondOne)
{
    announce(online::sha256Hex(kPackage));
    controller->balloonClicked();
    controller->balloonClicked();
    // Two clicks still leave one queued job. After the transfer, but before its posted result, a
    // third click also finds a download running: one URL and one start.
    EXPECT_EQ(dispatcher->background.size(), 1u);
    dispatcher->runBackground();
    // The transfer has ended but its outcome is not back yet: still one download.
    controller->balloonClicked();
    dispatcher->runAll();
    EXPECT_EQ(fetcher->urls(), Lines {kPackageUrl});
    EXPECT_EQ(launcher->started.size(), 1u);
}

} // namespace
} // namespace vorlentix::test

namespace vorlentix::test {
namespace {

// The machine's policy turned update checks off: the window asks the server nothing, at its
// start or when the menu's command would be given, and shows no update command.
TEST_F(Updates, ThePolicyTurnsTheCheckAndItsCommandOff)
{
    serveManifest({"Vorlentix Update", "39", "1.2", "", "setup.exe"});
    // updateCheckOff is set before start. Neither the menu click nor run(CheckUpdates) reaches the
    // fetcher, and the command is hidden while About stays shown.
    updateCheckOff = true;
    start();
    controller->checkUpdatesClicked();
    controller->run(app::Command::CheckUpdates);
    dispatcher->runAll();
    EXPECT_TRUE(fetcher->requests.empty()) << fetcher->urls().front();
    EXPECT_FALSE(controller->checking());
    EXPECT_FALSE(controller->updateOffer().available);
    EXPECT_FALSE(controller->commandShown(app::Command::CheckUpdates));
    EXPECT_TRUE(controller->commandShown(app::Command::About));
}

} // namespace
} // namespace vorlentix::test
